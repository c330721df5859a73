// multipart/form-data: any Content-Type and body parse to parts or to an
// error. Parts view into the request body, so every part's content must
// lie inside it, and every part must have the name it is looked up by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/message/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: the Content-Type value on the first line, the body after it.
  const std::size_t eol = input.find('\n');
  http::Request req;
  req.method = "POST";
  req.headers.emplace_back("Content-Type", std::string(input.substr(0, eol)));
  if (eol != std::string_view::npos) req.body = helpers::Body::Owned(std::string(input.substr(eol + 1)));

  const auto parsed = http::ParseMultipart(req);
  if (!parsed.ok()) {
    if (parsed.err.message().empty()) std::abort();
    return 0;
  }
  const char* begin = req.body.data();
  const char* end = begin + req.body.size();
  for (const auto& part : parsed.value) {
    if (part.name.empty()) std::abort();
    if (!part.content.empty() &&
        (part.content.data() < begin || part.content.data() + part.content.size() > end)) {
      std::abort();
    }
  }
  return 0;
}
