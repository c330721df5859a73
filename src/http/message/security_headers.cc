#include "http/message/security_headers.h"

#include <string>

namespace http {

Headers SecurityHeaders(bool tls) {
  Headers headers = {
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "strict-origin-when-cross-origin"},
  };
  // A year; the site's subdomains may be served by others, so they are
  // left out.
  if (tls) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

}  // namespace http
