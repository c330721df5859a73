/*
 * Builds both Set-Cookie values through one helper, so their attributes cannot drift apart.
 */
#include "helpers/records/session_cookie.h"

namespace helpers {

namespace {

std::string cookieWithMaxAge(std::string_view token, int max_age, std::string_view domain, bool secure) {
  std::string cookie(kSessionCookieName);
  cookie += '=';
  cookie += token;
  cookie += "; Max-Age=" + std::to_string(max_age);
  cookie += "; Path=/";
  if (!domain.empty()) {
    cookie += "; Domain=";
    cookie += domain;
  }
  cookie += "; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  return cookie;
}

}  // namespace

std::string SessionCookie(std::string_view token, std::string_view domain, bool secure) {
  return cookieWithMaxAge(token, kSessionCookieMaxAge, domain, secure);
}

// Browsers identify a cookie by name, domain and path, so `domain` must equal the one used at
// login, or the old cookie stays.
std::string ExpiredSessionCookie(std::string_view domain, bool secure) {
  return cookieWithMaxAge("", 0, domain, secure);
}

}  // namespace helpers
