// ASCII character classes and letter case, whatever the locale: letter case
// for the protocol words that ignore it (header names, media types, URL
// schemes, form and JSON keys bound loosely), and the classes that parsers
// of text formats test bytes against.
//
// Only A-Z and a-z fold; every other byte (UTF-8 included) compares as it
// is. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace helpers {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }
// A space or a tab: the blanks inside a line.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` differ at most in ASCII letter case.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace helpers
