// The session cookie that a successful login sets, and the one that logging
// out sets to make the browser forget it.
//
// "X-Server-Auth=<token>; Max-Age=1200; Path=/; Domain=<domain>; HttpOnly;
// SameSite=Strict", and "; Secure" when the site is served over HTTPS. The
// cookie lives exactly as long as the session it names (AuthCache's
// lifetime), so a browser never keeps sending a token the guard refuses.
// The token is a UUID and needs no escaping. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace controller {

inline constexpr std::string_view kSessionCookieName = "X-Server-Auth";
inline constexpr int kSessionCookieMaxAge = 20 * 60;

// The value of a Set-Cookie header.
std::string SessionCookie(std::string_view token, std::string_view domain, bool secure);

// The same cookie with an empty value and Max-Age=0: the browser drops it.
std::string ExpiredSessionCookie(std::string_view domain, bool secure);

}  // namespace controller
