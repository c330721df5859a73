// The head of an answer as it goes on the wire: status line, Date, the
// handler's headers, Content-Length and, when needed, Connection.
//
// Headers that could split the answer (CR, LF or NUL in a name or value,
// or an empty name) are left out, and so are those the transport writes
// itself (Date, Content-Length, Connection, Transfer-Encoding). 1xx, 204
// and 304 answers carry no Content-Length and never a body. AnswerHead is
// a pure function; CurrentHttpDate keeps one text per thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/message/message.h"

namespace http {

// `keep_alive`: the connection stays open after this answer; `http10`: the
// request was HTTP/1.0, whose connections close unless told otherwise;
// `date`: the Date header's value (none is written when it is empty).
std::string AnswerHead(const Response& res, bool keep_alive, bool http10, std::string_view date = {});

// The Date of answers sent in one second: the IMF-fixdate text of a time,
// formatted again only when the second changes. One per thread.
class DateText {
 public:
  // The text for `now`; valid until the next call with another second.
  std::string_view At(std::time_t now);

 private:
  std::time_t second_ = -1;
  std::string text_;
};

// The Date for an answer sent now, from the calling thread's DateText.
std::string_view CurrentHttpDate();

// Whether an answer with this status may carry a body at all.
bool StatusAllowsBody(int status);

const char* ReasonPhrase(int status);

}  // namespace http
