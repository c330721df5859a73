#include "webpages/safe_url.h"

#include "helpers/base/ascii.h"

namespace webpages {
namespace {

constexpr bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved and reserved characters of a URL, as a table by byte.
struct UrlChars {
  bool allowed[256] = {};
  constexpr UrlChars() {
    for (int c = 0; c < 256; ++c) allowed[c] = IsAsciiAlnum(static_cast<unsigned char>(c));
    for (char c : std::string_view("-._~:/?#[]@!$&'()*+,;=")) allowed[static_cast<unsigned char>(c)] = true;
  }
};
constexpr UrlChars kUrlChars;

bool IsUrlChar(unsigned char c) { return kUrlChars.allowed[c]; }

bool IsDroppedSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The URL as a browser reads it: trimmed, without tabs and line breaks. A
// view of the input when nothing inside needs removing (the common case),
// otherwise of `storage`.
std::string_view Normalise(std::string_view url, std::string& storage) {
  std::size_t first = 0;
  std::size_t last = url.size();
  while (first < last && static_cast<unsigned char>(url[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(url[last - 1]) <= 0x20) --last;
  const std::string_view trimmed = url.substr(first, last - first);
  bool clean = true;
  for (char c : trimmed) clean = clean && !IsDroppedSpace(c);
  if (clean) return trimmed;
  storage.reserve(trimmed.size());
  for (char c : trimmed) {
    if (!IsDroppedSpace(c)) storage.push_back(c);
  }
  return storage;
}

bool HasAllowedScheme(std::string_view url) {
  std::size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;  // relative
  const std::string_view scheme = url.substr(0, end);
  return helpers::EqualFoldAscii(scheme, "http") || helpers::EqualFoldAscii(scheme, "https") ||
         helpers::EqualFoldAscii(scheme, "mailto");
}

// Writes runs of characters that pass unchanged in one piece each.
void Encode(std::string_view url, const std::function<void(std::string_view)>& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the pending unchanged run
  auto flush = [&](std::size_t end) {
    if (end > run) out(url.substr(run, end - run));
  };
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '&') {
      flush(i);
      out("&amp;");
      run = i + 1;
    } else if (c == '\'') {
      flush(i);
      out("&#39;");
      run = i + 1;
    } else if (IsUrlChar(c)) {
      // part of the run
    } else if (c == '%' && i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2])) {
      // an existing %XX: part of the run
    } else {
      flush(i);
      const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out(std::string_view(encoded, 3));
      run = i + 1;
    }
  }
  flush(url.size());
}

}  // namespace

void WriteSafeUrlTo(std::string_view raw, const std::function<void(std::string_view)>& out) {
  std::string storage;
  const std::string_view url = Normalise(raw, storage);
  if (!HasAllowedScheme(url)) {
    out(kUnsafeUrlPlaceholder);
    return;
  }
  Encode(url, out);
}

std::string SafeUrl(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  WriteSafeUrlTo(raw, [&out](std::string_view part) { out.append(part); });
  return out;
}

}  // namespace webpages
