#include "helpers/markdown/markdown_html.h"

#include <array>

namespace helpers::md {
namespace {

// Bytes copied into a URL as they are; everything else is percent-encoded.
constexpr std::array<bool, 256> MakeUrlSafe() {
  std::array<bool, 256> safe{};
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (char c : std::string_view("-_.~!*'();:@&=+$,/?#[]%")) {
    safe[static_cast<unsigned char>(c)] = true;
  }
  return safe;
}

constexpr std::array<bool, 256> kUrlSafe = MakeUrlSafe();

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    const char* entity;
    switch (*p) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    out += entity;
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

void AppendEscapedUrl(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '&') {
      out += "&amp;";
    } else if (kUrlSafe[c]) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

bool IsRelativeUrl(std::string_view url) {
  if (url.empty() || url.starts_with('#')) return true;
  if (url.starts_with('/')) return !url.starts_with("//");
  return url.starts_with("./") || url.starts_with("../");
}

}  // namespace helpers::md
