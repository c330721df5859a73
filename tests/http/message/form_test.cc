/*
 * Pins the percent-coding helpers and the form parser built on the same escapes. Decoding reports
 * a broken escape as an error result, encoding leaves letters, digits and "-_.~" as they are, and
 * the parser returns an ordered list of pairs.
 */
#include "http/message/form.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  const struct {
    std::string in;
    bool plus_is_space;
    std::optional<std::string> want;  // nullopt: an error
  } cases[] = {
      {"plain", false, "plain"},
      {"a%20b%2Fc", false, "a b/c"},
      {"%e2%82%AC", false, "\xe2\x82\xac"},
      {"%00", false, std::string(1, '\0')},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2B", true, "+"},
      {"", false, ""},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"abc%", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"%g0", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = PercentDecode(c.in, c.plus_is_space);
    if (c.want) {
      // Stops at a failed decode, so the value is compared only when there is one.
      ASSERT_TRUE(got.ok()) << got.err.message();
      EXPECT_EQ(got.value, *c.want);
    } else {
      EXPECT_FALSE(got.ok());
      EXPECT_NE(got.err.message().find("invalid URL escape"), std::string::npos) << got.err.message();
    }
  }
}

TEST(PercentEncode, KeepsUnreservedAndRoundTrips) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
      {"a b&c=d?e#f/g+h%", "a%20b%26c%3Dd%3Fe%23f%2Fg%2Bh%25"},
      {"cr\xC3\xA8me", "cr%C3%A8me"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
    helpers::Result<std::string> back = PercentDecode(PercentEncode(c.in));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value, c.in);
  }
}

TEST(ParseUrlEncoded, KeepsPairsInOrder) {
  // Pairs are split before they are decoded, so "p%26ss" becomes "p&ss" and does not end the pair.
  // The empty piece in "&&" yields no field, "flag" without "=" gets an empty value, and the
  // repeated "username" is kept as a second entry.
  const auto got = ParseUrlEncoded("username=ad+min&password=p%26ss&&flag&username=again&empty=");
  ASSERT_TRUE(got.ok()) << got.err.message();
  const FormFields want = {
      {"username", "ad min"}, {"password", "p&ss"}, {"flag", ""}, {"username", "again"}, {"empty", ""}};
  EXPECT_EQ(got.value, want);
  EXPECT_EQ(FirstValue(got.value, "username"), "ad min");
  EXPECT_EQ(FirstValue(got.value, "missing"), std::nullopt);
}

TEST(ParseUrlEncoded, BrokenEscapeIsAnError) {
  EXPECT_FALSE(ParseUrlEncoded("a=1&b=%zz").ok());
  // The name is decoded as strictly as the value.
  EXPECT_FALSE(ParseUrlEncoded("%=1").ok());
}

}  // namespace
}  // namespace http
