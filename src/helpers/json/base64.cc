/*
 * Converts between bytes and Base64 through a 24-bit group that holds three bytes or four digits.
 * Both directions share kAlphabet, from which the decoding table is derived, so the two can't
 * disagree.
 */
#include "helpers/json/base64.h"

#include <array>
#include <cstdint>

namespace helpers {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = makeDecodeTable();

Error badByte(std::size_t at) { return Error::Msg("not valid Base64 at byte " + std::to_string(at)); }

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                      static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two digits and "==", two give three digits and "=". "M" (0x4D)
  // becomes "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Takes four characters at a time and stops at the first bad one; offsets in errors count from 0,
// and a text cut short reports its own length, so "QUI" fails at byte 3.
Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t q = 0; q < text.size(); q += 4) {
    const bool last = q + 4 >= text.size();
    std::uint32_t n = 0;
    int digits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::size_t at = q + k;
      if (at >= text.size()) return badByte(text.size());  // truncated quantum
      char c = text[at];
      if (c == '=') {
        // Padding: only in the last quantum, after at least two digits, and
        // everything after it must be padding too.
        if (!last || k < 2) return badByte(at);
        for (std::size_t j = at; j < q + 4; ++j) {
          if (j >= text.size()) return badByte(text.size());
          if (text[j] != '=') return badByte(j);
        }
        break;
      }
      // The cast keeps bytes above 0x7F from becoming negative indexes.
      std::int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v == kInvalid) return badByte(at);
      n = n << 6 | static_cast<std::uint32_t>(v);
      ++digits;
    }
    // Moves the digits up to where a full group has them. "TQ==" has two, so 1232 shifted by 12 is
    // 0x4D0000, whose top byte is "M". At least two digits are present here, enough for the first
    // byte.
    n <<= 6 * (4 - digits);
    out += static_cast<char>(n >> 16 & 0xff);
    if (digits >= 3) out += static_cast<char>(n >> 8 & 0xff);
    if (digits == 4) out += static_cast<char>(n & 0xff);
  }
  return out;
}

}  // namespace helpers
