// The cookie parser: any Cookie headers, any name asked for. The answer
// must be stable (asking twice gives the same) and the first cookie of a
// name must win: putting another Cookie header after the found one never
// changes the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/message/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: the cookie name, then one Cookie header value per line.
  const std::size_t first_line = input.find('\n');
  const std::string name(input.substr(0, first_line));
  input = first_line == std::string_view::npos ? std::string_view() : input.substr(first_line + 1);

  http::Request req;
  while (!input.empty()) {
    const std::size_t eol = input.find('\n');
    req.headers.emplace_back(req.headers.size() % 2 ? "cookie" : "Cookie", std::string(input.substr(0, eol)));
    input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  }

  const auto found = req.Cookie(name);
  for (const char* n : {"X-Server-Auth", "a"}) (void)req.Cookie(n);
  if (req.Cookie(name) != found) std::abort();

  if (found) {
    req.headers.emplace_back("Cookie", name + "=later-value");
    if (req.Cookie(name) != found) std::abort();
  }
  return 0;
}
