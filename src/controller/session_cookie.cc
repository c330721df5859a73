/*
 * Joins the cookie's fixed and optional attributes into one header value.
 */
#include "controller/session_cookie.h"

namespace controller {

std::string SessionCookie(std::string_view token, std::string_view domain, bool secure) {
  std::string cookie(kSessionCookieName);
  cookie += '=';
  cookie += token;
  cookie += "; Max-Age=" + std::to_string(kSessionCookieMaxAge);
  cookie += "; Path=/";
  // Without a Domain attribute the browser returns the cookie only to the host that set it.
  if (!domain.empty()) {
    cookie += "; Domain=";
    cookie += domain;
  }
  cookie += "; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  return cookie;
}

}  // namespace controller
