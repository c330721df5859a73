#include "http/transport/transfer_coding.h"

#include <string_view>

#include "helpers/base/ascii.h"
#include "helpers/base/text.h"

namespace http {

namespace {

constexpr int kBadRequest = 400;
constexpr int kNotImplemented = 501;

// A list element without the blanks around it: a coding's name, maybe
// with parameters ("gzip;q=1"), which only other codings than chunked have.
std::string_view Element(std::string_view element) { return helpers::Trim(element); }

}  // namespace

int TransferCodingRefusal(const std::vector<std::pair<std::string, std::string>>& headers, bool http10) {
  bool present = false;
  bool length = false;
  int chunked = 0;
  bool other = false;
  std::string_view last;
  for (const auto& [name, value] : headers) {
    if (helpers::EqualFoldAscii(name, "Content-Length")) length = true;
    if (!helpers::EqualFoldAscii(name, "Transfer-Encoding")) continue;
    present = true;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view coding = Element(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty()) continue;  // an empty list element counts for nothing
      if (helpers::EqualFoldAscii(coding, "chunked")) {
        ++chunked;
      } else {
        other = true;
      }
      last = coding;
    }
  }
  if (!present) return 0;
  if (http10 || length || last.empty() || chunked != 1 || !helpers::EqualFoldAscii(last, "chunked")) {
    return kBadRequest;
  }
  return other ? kNotImplemented : 0;
}

}  // namespace http
