// The access log: one line per answered request on standard output, shaped
// like the Common Log Format with the time taken added:
//
//   127.0.0.1 - - [21/Dec/2026:09:30:06 +0000] "GET /path HTTP/1.1" 200 1234 0.000123s
//
// The query string is left out (it may carry secrets). Bytes of the client's
// text that could forge or break a line (controls, quotes, backslashes, non-ASCII)
// are written as \xHH. Thread-safe; each line goes out in one write.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace http {

struct AccessRecord {
  std::string_view client;
  std::string_view method;
  std::string_view path;
  int http_major = 1;
  int http_minor = 1;
  int status = 0;
  std::size_t bytes = 0;                       // body bytes sent
  std::chrono::system_clock::time_point time;  // when the request arrived
  std::chrono::nanoseconds duration{0};
};

// The line for `record`, ending in "\n".
std::string FormatAccessLine(const AccessRecord& record);

void WriteAccessLine(const AccessRecord& record);

}  // namespace http
