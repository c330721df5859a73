// Writing HTML: escaping text, and encoding URLs for attribute values.
//
// HtmlEntity names the one escape of each byte that text must not carry
// as it is (&, <, > and "); text escaped with it is safe in element content
// and in a double-quoted attribute value.
//
// EncodeUrl makes a URL safe in a quoted href or src attribute: letters,
// digits and the URL's own punctuation (-._~:/?#[]@!$&'()*+,;=) pass
// unchanged, an existing %XX escape is kept, every other byte becomes %XX
// (a bare % included), and & and ' become &amp; and &#39;. It judges no
// scheme; callers that take URLs from outside decide that first.
//
// Pure functions; thread-safe. They append to, or write through, what the
// caller gives them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "helpers/base/ascii.h"

namespace helpers {

// The entity that stands for `c` in HTML text, or nullptr when `c` stands
// for itself.
constexpr const char* HtmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view text);

namespace url_internal {

constexpr std::array<bool, 256> MakeUnchanged() {
  std::array<bool, 256> unchanged{};
  for (int c = 0; c < 256; ++c) unchanged[c] = IsAsciiAlnum(static_cast<char>(c));
  for (char c : std::string_view("-._~:/?#[]@!$()*+,;=")) unchanged[static_cast<unsigned char>(c)] = true;
  return unchanged;
}
inline constexpr std::array<bool, 256> kUnchanged = MakeUnchanged();

}  // namespace url_internal

// Calls `out(std::string_view)` with the encoded URL, in pieces: runs of
// bytes that pass unchanged go out in one piece each.
template <typename Out>
void EncodeUrl(std::string_view url, Out&& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the pending unchanged run
  auto flush = [&](std::size_t end) {
    if (end > run) out(url.substr(run, end - run));
  };
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char ch = url[i];
    const auto c = static_cast<unsigned char>(ch);
    if (url_internal::kUnchanged[c]) continue;
    if (c == '%' && i + 2 < url.size() && IsAsciiHexDigit(url[i + 1]) && IsAsciiHexDigit(url[i + 2])) {
      continue;  // an existing %XX
    }
    flush(i);
    if (c == '&') {
      out(std::string_view("&amp;"));
    } else if (c == '\'') {
      out(std::string_view("&#39;"));
    } else {
      const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out(std::string_view(encoded, 3));
    }
    run = i + 1;
  }
  flush(url.size());
}

inline void AppendEncodedUrl(std::string& out, std::string_view url) {
  EncodeUrl(url, [&out](std::string_view piece) { out.append(piece); });
}

}  // namespace helpers
