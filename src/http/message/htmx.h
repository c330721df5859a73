// What an htmx request asks for.
//
// htmx marks its requests with "HX-Request: true" and swaps the answer into
// a part of the page, so a page route answers it with its fragment. Its
// history restore after a reload ("HX-History-Restore-Request: true" as
// well) replaces the whole page and wants the full document, as every
// other request does. Pure functions of the request's headers.
#pragma once

#include "http/message/message.h"

namespace http {

// True when the request wants a page's fragment rather than the page.
bool WantsFragment(const Request& req);

}  // namespace http
