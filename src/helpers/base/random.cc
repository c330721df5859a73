/*
 * Fills buffers from the kernel's random source and formats sixteen such bytes as a UUID.
 */
#include "helpers/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace helpers {

Error RandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from where it stopped.
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::Msg(std::string("random source failed: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> NewUuid4() {
  std::uint8_t b[16];
  if (Error e = RandomBytes(b, sizeof b)) return e;
  // Version 4 goes in the high half of byte 6, the variant bits 10 on top of byte 8: 0xff becomes
  // 0x4f and 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0f];
  }
  return s;
}

}  // namespace helpers
