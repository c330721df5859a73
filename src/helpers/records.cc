#include "helpers/records.h"

#include <cstddef>

namespace helpers {
namespace {

constexpr std::size_t kSampleChars = 256;
constexpr std::string_view kSampleEllipsis = " ...";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the character starting at text[i]: the length of a
// well-formed UTF-8 sequence (no overlong forms, no surrogates, nothing
// above U+10FFFF), or 1 for a byte that does not start one.
std::size_t CharLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  unsigned char second_lo = 0x80, second_hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_lo = 0xA0;  // overlong
    if (lead == 0xED) second_hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_lo = 0x90;  // overlong
    if (lead == 0xF4) second_hi = 0x8F;  // above U+10FFFF
  } else {
    return 1;
  }
  if (left < length) return 1;
  if (byte(1) < second_lo || byte(1) > second_hi) return 1;
  for (std::size_t k = 2; k < length; ++k) {
    if (!IsContinuation(byte(k))) return 1;
  }
  return length;
}

}  // namespace

std::string Document::MakeSample() const {
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < Body.size() && chars < kSampleChars) {
    end += CharLength(Body, end);
    ++chars;
  }
  if (chars < kSampleChars) return Body;
  std::string sample = Body.substr(0, end);
  sample += kSampleEllipsis;
  return sample;
}

}  // namespace helpers
