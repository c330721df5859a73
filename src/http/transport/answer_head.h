// The head of an answer as it goes on the wire: status line, the handler's
// headers, Content-Length and, when needed, Connection.
//
// Headers that could split the answer (CR, LF or NUL in a name or value,
// or an empty name) are left out, and so are those the transport writes
// itself (Content-Length, Connection, Transfer-Encoding). 1xx, 204 and 304
// answers carry no Content-Length and never a body. Pure functions.
#pragma once

#include <string>

#include "http/message/message.h"

namespace http {

// `keep_alive`: the connection stays open after this answer; `http10`: the
// request was HTTP/1.0, whose connections close unless told otherwise.
std::string AnswerHead(const Response& res, bool keep_alive, bool http10);

// Whether an answer with this status may carry a body at all.
bool StatusAllowsBody(int status);

const char* ReasonPhrase(int status);

}  // namespace http
