/*
 * Turns bytes into code points and back, and sorts code points into spaces, punctuation and word
 * characters. Backward decoding only finds a likely first byte and leaves the checking to the
 * forward decoder. Classification and lower-casing go by fixed ranges, so a code point outside
 * them counts as a word character or keeps its case.
 */
#include "helpers/markdown/markdown_chars.h"

#include <cstddef>
#include <string_view>

#include "helpers/base/ascii.h"
#include "helpers/base/utf8.h"

namespace helpers::md {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool inRange(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

}  // namespace

char32_t DecodeAt(const char* p, const char* end, int* len) {
  char32_t c = kReplacement;
  // A length of 0 means malformed input; it is reported as one byte so that a caller stepping by
  // *len still advances.
  const std::size_t n = Utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)), &c);
  *len = n == 0 ? 1 : static_cast<int>(n);
  return n == 0 ? kReplacement : c;
}

char32_t DecodeBefore(const char* begin, const char* p) {
  const char* q = p - 1;
  // A code point is at most four bytes: step back over continuation bytes.
  while (q > begin && p - q < 4 && isContinuation(static_cast<unsigned char>(*q))) --q;
  int len = 0;
  const char32_t c = DecodeAt(q, p, &len);
  // The sequence must end exactly at p. For bytes 41 80, q steps back to 41, which decodes as one
  // byte and stops short of p, so the result is U+FFFD.
  return q + len == p ? c : kReplacement;
}

CharClass ClassOf(char32_t c) {
  if (c < 0x80) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      return CharClass::kSpace;
    }
    if (IsAsciiAlnum(static_cast<char>(c))) {
      return CharClass::kWord;
    }
    // ASCII control characters that are not spaces land here too.
    return CharClass::kPunct;
  }
  // Tested before the punctuation ranges because U+2028, U+2029, U+202F and U+205F also lie within
  // 0x2010 to 0x2BFF.
  if (c == 0xA0 || c == 0x1680 || inRange(c, 0x2000, 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
      c == 0x205F || c == 0x3000) {
    return CharClass::kSpace;
  }
  if (inRange(c, 0xA1, 0xBF) || c == 0xD7 || c == 0xF7 ||          // Latin-1 signs
      inRange(c, 0x2010, 0x2BFF) ||                                // punctuation, arrows, symbols
      inRange(c, 0x3001, 0x303F) ||                                // CJK punctuation
      inRange(c, 0xFE30, 0xFE4F) ||                                // CJK compatibility forms
      inRange(c, 0xFF01, 0xFF0F) || inRange(c, 0xFF1A, 0xFF20) ||  // full-width signs
      inRange(c, 0xFF3B, 0xFF40) || inRange(c, 0xFF5B, 0xFF65) ||
      inRange(c, 0x1F000, 0x1FAFF)) {  // emoji and pictographs
    return CharClass::kPunct;
  }
  return CharClass::kWord;
}

char32_t ToLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign; adding 0x20 would make it the division sign.
  if (inRange(c, 0xC0, 0xDE) && c != 0xD7) return c + 0x20;     // Latin-1
  // 0x3A2 is unassigned, and shifting it would yield the final sigma, 0x3C2.
  if (inRange(c, 0x391, 0x3A9) && c != 0x3A2) return c + 0x20;  // Greek
  if (inRange(c, 0x410, 0x42F)) return c + 0x20;                // Cyrillic
  if (inRange(c, 0x400, 0x40F)) return c + 0x50;                // Cyrillic extras
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9, for example, becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace helpers::md
