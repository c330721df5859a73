/*
 * Checks how a coding is picked from an Accept-Encoding value, which media types count as
 * compressible, and that both encoders give text that decodes to their input. The negotiation rows
 * run with both codings on offer; separate calls then withdraw one or both. Decoding is left to
 * the test support helpers, so the encoders are not checked against themselves.
 */
#include "http/cache/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/decompress.h"

namespace http {
namespace {

using testing_support::Gunzip;
using testing_support::Unbrotli;

TEST(ChooseCodingTest, Negotiation) {
  const Coding id = Coding::kIdentity;
  const Coding gz = Coding::kGzip;
  const Coding br = Coding::kBrotli;
  // At equal weight br wins, as in "br;q=0.8, gzip;q=0.8". A star covers only codings not named:
  // "br;q=0, *" rules br out and leaves gzip.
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
    if (c.accept) header = *c.accept;
    EXPECT_EQ(ChooseCoding(header, true, true), c.want);
  }
  // Only what was made can be chosen.
  EXPECT_EQ(ChooseCoding("br", true, false), id);
  EXPECT_EQ(ChooseCoding("br, gzip", true, false), gz);
  EXPECT_EQ(ChooseCoding("gzip", false, false), id);
}

TEST(CompressibleTypeTest, TextYesImagesNo) {
  for (const char* yes :
       {"text/html; charset=utf-8", "text/css", "text/javascript", "application/json",
        "application/json; charset=utf-8", "application/javascript", "application/xml", "application/rss+xml",
        "application/atom+xml", "image/svg+xml", "TEXT/PLAIN", "application/ld+json"}) {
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
  // The empty string and the single byte are the smallest inputs; both must still give a complete
  // stream that decodes.
  for (const std::string& in : {std::string(), std::string("x"), text}) {
    std::optional<std::string> gz = GzipEncode(in, 6);
    std::optional<std::string> br = BrotliEncode(in, 5);
    ASSERT_TRUE(gz && br);
    EXPECT_EQ(Gunzip(*gz), in);
    EXPECT_EQ(Unbrotli(*br), in);
  }
  EXPECT_LT(GzipEncode(text, 6)->size(), text.size() / 4);
}

}  // namespace
}  // namespace http
