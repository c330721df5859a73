#include "webpages/safe_url.h"

#include "helpers/ascii.h"

namespace webpages {
namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved and reserved characters of a URL.
bool IsUrlChar(unsigned char c) {
  static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
  return IsAsciiAlnum(c) || kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Normalise(std::string_view url) {
  std::size_t first = 0;
  std::size_t last = url.size();
  while (first < last && static_cast<unsigned char>(url[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(url[last - 1]) <= 0x20) --last;
  std::string out;
  out.reserve(last - first);
  for (char c : url.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool HasAllowedScheme(std::string_view url) {
  std::size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;  // relative
  const std::string_view scheme = url.substr(0, end);
  return helpers::EqualFoldAscii(scheme, "http") || helpers::EqualFoldAscii(scheme, "https") ||
         helpers::EqualFoldAscii(scheme, "mailto");
}

}  // namespace

std::string SafeUrl(std::string_view raw) {
  const std::string url = Normalise(raw);
  if (!HasAllowedScheme(url)) return std::string(kUnsafeUrlPlaceholder);

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size() + url.size() / 4);
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#39;";
    } else if (IsUrlChar(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '%' && i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2])) {
      out.push_back('%');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace webpages
