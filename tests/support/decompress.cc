/*
 * Decodes a complete compressed body in a single call into a buffer of fixed size, which is then
 * cut to the decoded length.
 */
#include "support/decompress.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>

namespace testing_support {

namespace {
constexpr std::size_t kLargestBody = 8 << 20;
}  // namespace

std::string Gunzip(const std::string& in) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib accept only a gzip wrapper.
  inflateInit2(&z, 15 + 16);
  std::string out(kLargestBody, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH expects everything in one call, so truncated input or a full buffer ends in something
  // other than Z_STREAM_END.
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<not gzip>";
}

std::string Unbrotli(const std::string& in) {
  std::string out(kLargestBody, '\0');
  // Holds the buffer's capacity going in and the decoded length coming out.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<not brotli>";
  }
  out.resize(size);
  return out;
}

}  // namespace testing_support
