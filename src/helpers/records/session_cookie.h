// The session cookie that a successful login sets, and the one that logging
// out sets to make the browser forget it.
//
// "X-Server-Auth=<token>; Max-Age=1200; Path=/; Domain=<domain>; HttpOnly;
// SameSite=Strict", and "; Secure" when the site is served over HTTPS. The
// cookie lives exactly as long as the session it names (kSessionLifetime,
// which the session cache uses too), so a browser never keeps sending a
// token the guard refuses. The token is a UUID and needs no escaping. Pure
// functions; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace helpers {

inline constexpr std::string_view kSessionCookieName = "X-Server-Auth";
// How long a session lives from the login that opens it.
inline constexpr std::chrono::seconds kSessionLifetime{20 * 60};
inline constexpr int kSessionCookieMaxAge = static_cast<int>(kSessionLifetime.count());

// The value of a Set-Cookie header.
std::string SessionCookie(std::string_view token, std::string_view domain, bool secure);

// The same cookie with an empty value and Max-Age=0: the browser drops it.
std::string ExpiredSessionCookie(std::string_view domain, bool secure);

}  // namespace helpers
