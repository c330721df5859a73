#include "helpers/records/session_cookie.h"

namespace helpers {

std::string SessionCookie(std::string_view token, std::string_view domain, bool secure) {
  std::string cookie(kSessionCookieName);
  cookie += '=';
  cookie += token;
  cookie += "; Max-Age=" + std::to_string(kSessionCookieMaxAge);
  cookie += "; Path=/";
  if (!domain.empty()) {
    cookie += "; Domain=";
    cookie += domain;
  }
  cookie += "; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  return cookie;
}

}  // namespace helpers
