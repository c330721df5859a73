/*
 * Tests the choice of a coding from Accept-Encoding, the media type check, and the gzip and Brotli
 * encoders. Two local helpers decode with zlib and the Brotli library directly; on a bad stream
 * they return "<broken>", which then shows as a mismatch in the round trip. Both write into a
 * fixed buffer of 1 MiB, so test inputs have to stay within that size.
 */
#include "http/encoding.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace http {
namespace {

std::string Gunzip(const std::string& in) {
  z_stream z{};
  // 15 is the largest window, 2^15 bytes, and adding 16 makes zlib expect a gzip wrapper instead
  // of its own.
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // With Z_FINISH the whole stream must end in this one call, so a truncated stream does not reach
  // Z_STREAM_END.
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<broken>";
}

std::string Unbrotli(const std::string& in) {
  std::string out(1 << 20, '\0');
  // Goes in as the room in out and comes back as the number of bytes decoded, to which the string
  // is then cut.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<broken>";
  }
  out.resize(size);
  return out;
}

TEST(ChooseCodingTest, Negotiation) {
  const Coding id = Coding::kIdentity;
  const Coding gz = Coding::kGzip;
  const Coding br = Coding::kBrotli;
  const struct {
    std::optional<std::string> accept;
    Coding want;
  } cases[] = {
      {std::nullopt, id},
      {"", id},
      {"gzip", gz},
      {"gzip, deflate, br", br},
      {"GZIP", gz},
      {"x-gzip", gz},
      {"br;q=0.5, gzip;q=0.8", gz},
      {"br;q=0.8, gzip;q=0.8", br},
      {"br;q=0, gzip", gz},
      {"br;q=0.000, gzip;q=0", id},
      {"gzip;q=0", id},
      {"identity", id},
      {"zstd, compress, deflate", id},  // unknown or unmade codings
      {"*", br},
      {"*;q=0", id},
      {"br;q=0, *", gz},
      {"gzip;q=0, *;q=0.5", br},
      {"gzip;q=1.5", id},  // out of range: refused
      {"gzip;q=abc", id},
      {"gzip ; q=0.3 , br ; q=0.2", gz},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept.value_or("<absent>"));
    std::optional<std::string_view> header;
    // Left unset for a null row, so an absent header and an empty one reach ChooseCoding as
    // different inputs.
    if (c.accept) header = *c.accept;
    EXPECT_EQ(ChooseCoding(header, true, true), c.want);
  }
  // Only what was made can be chosen.
  EXPECT_EQ(ChooseCoding("br", true, false), id);
  // The flags stand for gzip and then Brotli. With both true br would win this tie; with the
  // second false gzip is taken.
  EXPECT_EQ(ChooseCoding("br, gzip", true, false), gz);
  EXPECT_EQ(ChooseCoding("gzip", false, false), id);
}

TEST(CompressibleTypeTest, TextYesImagesNo) {
  for (const char* yes : {"text/html; charset=utf-8", "text/css", "text/javascript", "application/json",
                          "application/json; charset=utf-8", "application/javascript", "application/xml",
                          "application/rss+xml", "application/atom+xml", "image/svg+xml", "TEXT/PLAIN",
                          "application/ld+json"}) {
    EXPECT_TRUE(IsCompressibleType(yes)) << yes;
  }
  for (const char* no : {"image/jpeg", "image/png", "image/webp", "application/octet-stream", "text",
                         "application/zip", "", "video/mp4"}) {
    EXPECT_FALSE(IsCompressibleType(no)) << no;
  }
}

TEST(EncodersTest, RoundTrip) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of some page\n";
  for (const std::string& in : {std::string(), std::string("x"), text}) {
    std::optional<std::string> gz = GzipEncode(in, 6);
    std::optional<std::string> br = BrotliEncode(in, 5);
    ASSERT_TRUE(gz && br);
    EXPECT_EQ(Gunzip(*gz), in);
    EXPECT_EQ(Unbrotli(*br), in);
  }
  // A round trip alone would also pass for an encoder that stores its input unshrunk. The lines
  // repeat every 37, so real compression gets well below a quarter.
  EXPECT_LT(GzipEncode(text, 6)->size(), text.size() / 4);
}

}  // namespace
}  // namespace http
