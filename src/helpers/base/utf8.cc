/*
 * Decodes one sequence in two steps: the lead byte fixes the length and narrows the range of the
 * second byte, then each continuation byte is checked and adds six bits. `code` is written only on
 * success.
 */
#include "helpers/base/utf8.h"

namespace helpers {

std::size_t Utf8SequenceLength(std::string_view text, char32_t* code) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char second_lo = 0x80, second_hi = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_lo = 0xA0;  // overlong
    if (lead == 0xED) second_hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_lo = 0x90;  // overlong
    if (lead == 0xF4) second_hi = 0x8F;  // above U+10FFFF
  } else {
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF can't
    // lead a sequence.
    return 0;
  }
  if (text.size() < length) return 0;
  if (length > 1 && (byte(1) < second_lo || byte(1) > second_hi)) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (code != nullptr) *code = value;
  return length;
}

}  // namespace helpers
