// The session cookie that a successful login sets.
//
// "X-Server-Auth=<token>; Max-Age=3600; Path=/; Domain=<domain>; HttpOnly;
// SameSite=Strict", and "; Secure" when the site is served over HTTPS. The
// token is a UUID and needs no escaping. Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

inline constexpr std::string_view kSessionCookieName = "X-Server-Auth";
inline constexpr int kSessionCookieMaxAge = 3600;

// The value of a Set-Cookie header.
std::string SessionCookie(std::string_view token, std::string_view domain, bool secure);

}  // namespace helpers
