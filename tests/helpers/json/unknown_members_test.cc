// Members a record does not know are ignored whatever they hold, numbers
// beyond the range of a double included; the nesting limit still holds.
#include <gtest/gtest.h>

#include <string>

#include "helpers/json/record_json.h"

namespace helpers {
namespace {

// Gives the written record or the error as one string, so a case passes only if the known members
// were also bound correctly.
std::string BindMenu(std::string_view body) {
  MenuLinkPair m;
  Error e = BindJson(body, m);
  return e ? "error: " + e.message() : ToJson(m);
}

// The same for Document, which has both text members and the integer Row.
std::string BindPost(std::string_view body) {
  Document d;
  Error e = BindJson(body, d);
  return e ? "error: " + e.message() : ToJson(d);
}

TEST(UnknownMembers, AreIgnoredWhateverTheirValue) {
  // A double ends near 1.8e308, so 1e999, -1E+400 and four hundred nines all overflow it. The
  // cases with strings check that quotes and escaped quotes do not confuse the search for such
  // numbers.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"overflowing exponent", R"({"x": 1e999, "link":"/a","text":"A"})"},
      {"negative overflow", R"({"link":"/a","x":-1E+400,"text":"A"})"},
      {"four hundred digits", R"({"link":"/a","text":"A","x":)" + std::string(400, '9') + "}"},
      {"inside an array", R"({"x":[1,2e999,{"y":-3e999}],"link":"/a","text":"A"})"},
      {"beside a string that looks like one", R"({"x":"1e999","y":1e999,"link":"/a","text":"A"})"},
      {"underflow", R"({"x":1e-999,"link":"/a","text":"A"})"},
      {"escaped quote before it", R"({"x":"a\"","y":1e999,"link":"/a","text":"A"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BindMenu(c.body), R"({"link":"/a","text":"A"})") << c.name;
  }
}

TEST(UnknownMembers, KnownFieldsStillRefuseWhatTheyDoNotHold) {
  // A huge number keeps its JSON type, so title reports a number where a string belongs. Row says
  // only that the number is too large and does not repeat it. In the last case 1e999 fills bytes 6
  // to 10 and the stray brace is byte 20 of the body as sent.
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"text field", R"({"title":1e999})", R"(error: json: "title" must be a string, not number)"},
      {"integer field", R"({"Row":1e999})",
       R"(error: json: "Row" must be a 64-bit integer, not a number that large)"},
      {"negative integer field", R"({"Row":-1e999})",
       R"(error: json: "Row" must be a 64-bit integer, not a number that large)"},
      // The error after a tamed number still points at its own byte.
      {"syntax error later", R"({"x":1e999,"title":})",
       "error: json: syntax error at byte 20: "
       "while parsing value - unexpected '}'; expected '[', "
       "'{', or a literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(BindPost(c.body), c.want) << c.name;
}

TEST(UnknownMembers, TextThatLooksLikeAHugeNumberStaysText) {
  Document d;
  // The huge number in x makes sure the body needs the special handling while the two strings must
  // come through unchanged.
  ASSERT_FALSE(BindJson(R"({"title":"1e999","body":"-2e400","x":3e999})", d));
  EXPECT_EQ(d.Title, "1e999");
  EXPECT_EQ(d.Body, "-2e400");
}

TEST(UnknownMembers, NestingLimitHoldsForThemToo) {
  // One object and 100 arrays make 101 levels.
  const std::string deep = R"({"link":"/a","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(BindMenu(deep), "error: json: nested deeper than 64 levels");
  // The overflowing number comes first, so the limit must hold on that path too.
  const std::string deep_and_huge =
      R"({"y":1e999,"x":)" + std::string(100, '[') + std::string(100, ']') + R"(,"link":"/a"})";
  EXPECT_EQ(BindMenu(deep_and_huge), "error: json: nested deeper than 64 levels");
}

}  // namespace
}  // namespace helpers
