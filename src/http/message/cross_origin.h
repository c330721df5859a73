// Cross-origin protection for requests that change state.
//
// A browser tells where a request came from: Sec-Fetch-Site on every
// request of a current browser, Origin on the unsafe ones of older ones.
// For every method but GET, HEAD and OPTIONS:
//   - Sec-Fetch-Site present: allowed only when "same-origin" or "none"
//     (typed by the user); "same-site" and "cross-site" are refused, since
//     another port or subdomain of the host is another origin;
//   - otherwise Origin present: allowed only when its host (and port)
//     equal the request's Host, letter case aside; "null" never matches;
//   - neither: allowed. Such a request was not sent by a browser on
//     behalf of a page (brisel-ctl, curl), so only its session counts.
// Pure functions of the request; thread-safe.
#pragma once

#include "http/message/message.h"

namespace http {

// True when the request must be refused by the rules above.
bool IsCrossOriginRequest(const Request& req);

// A router guard: answers 403 (text/plain "403 cross-origin request
// refused") and stops the chain for a refused request.
bool CrossOriginGuard(Request& req, Response& res);

}  // namespace http
