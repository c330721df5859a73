#include "helpers/json/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace helpers {
namespace {

struct Pair {
  std::string bytes;
  std::string text;
};

class Base64Known : public testing::TestWithParam<Pair> {};

// RFC 4648 section 10 vectors, plus bytes that use the last two letters of
// the alphabet and a NUL.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64Known,
                         testing::Values(Pair{"", ""}, Pair{"f", "Zg=="}, Pair{"fo", "Zm8="},
                                         Pair{"foo", "Zm9v"}, Pair{"foob", "Zm9vYg=="},
                                         Pair{"fooba", "Zm9vYmE="}, Pair{"foobar", "Zm9vYmFy"},
                                         Pair{"\xfb\xff\xbf", "+/+/"},
                                         Pair{std::string("\0\x01", 2), "AAE="}));

TEST_P(Base64Known, EncodesAndDecodes) {
  EXPECT_EQ(EncodeBase64(GetParam().bytes), GetParam().text);
  Result<std::string> back = DecodeBase64(GetParam().text);
  ASSERT_TRUE(back.ok()) << back.err.message();
  EXPECT_EQ(back.value, GetParam().bytes);
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    Result<std::string> back = DecodeBase64(EncodeBase64(part));
    ASSERT_TRUE(back.ok()) << back.err.message();
    EXPECT_EQ(back.value, part);
  }
}

struct Bad {
  std::string text;
  std::string error;
};

class Base64Rejects : public testing::TestWithParam<Bad> {};

INSTANTIATE_TEST_SUITE_P(
    Malformed, Base64Rejects,
    // clang-format off
    testing::Values(Bad{"Zm9!", "not valid Base64 at byte 3"},       // outside the alphabet
                    Bad{"Zm9", "not valid Base64 at byte 3"},        // truncated, no padding
                    Bad{"Zg=", "not valid Base64 at byte 3"},        // padding cut short
                    Bad{"Zm9vYg", "not valid Base64 at byte 6"},     // truncated last quantum
                    Bad{"Z===", "not valid Base64 at byte 1"},       // too much padding
                    Bad{"====", "not valid Base64 at byte 0"},
                    Bad{"Zg=a", "not valid Base64 at byte 3"},       // digit after padding
                    Bad{"Zg==Zm9v", "not valid Base64 at byte 2"},   // padding in the middle
                    Bad{"Zm9v\nYmFy", "not valid Base64 at byte 4"}, // line breaks are not skipped
                    Bad{"Zm9-", "not valid Base64 at byte 3"},       // URL alphabet
                    Bad{"Zm9v ", "not valid Base64 at byte 4"}));
// clang-format on

TEST_P(Base64Rejects, NamesTheOffendingByte) {
  Result<std::string> got = DecodeBase64(GetParam().text);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err.message(), GetParam().error);
}

}  // namespace
}  // namespace helpers
