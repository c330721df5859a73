// Edge cases of the URL and CSS filters that the renderer's escaping table
// does not reach.
#include <gtest/gtest.h>

#include "webpages/safe_css.h"
#include "webpages/safe_url.h"

namespace webpages {
namespace {

// Browsers strip leading spaces and control characters and drop tabs and line breaks before they
// read the scheme, so java\tscr\nipt: counts as javascript:. A colon after a /, ? or # belongs to
// no scheme, hence /path/with:colon passes, while :no-scheme becomes #. Allowed schemes match in
// either case and keep their spelling.
TEST(SafeUrl, NormalisesLikeABrowserBeforeJudgingTheScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"  javascript:alert(1)", "#"},
      {"java\tscr\nipt:alert(1)", "#"},
      {"\x01javascript:alert(1)", "#"},
      {":no-scheme", "#"},
      {" https://example.com/ ", "https://example.com/"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"MailTo:me@example.com", "MailTo:me@example.com"},
      {"/path/with:colon", "/path/with:colon"},
      {"?q=a:b", "?q=a:b"},
      {"#frag:x", "#frag:x"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeUrl(in), out) << '"' << in << '"';
}

// A % stays only when two hex digits follow it; otherwise it is encoded itself, so /%zz/%4 becomes
// /%25zz/%254. The result is also escaped for HTML, which is why & comes out as &amp; and ' as
// &#39;.
TEST(SafeUrl, PercentEncodesOnlyWhatAUrlCannotHold) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a%20b/%C3%A9", "/a%20b/%C3%A9"},  // already encoded: kept
      {"/100%", "/100%25"},
      {"/%zz/%4", "/%25zz/%254"},
      {"/a b\\c^`{|}", "/a%20b%5Cc%5E%60%7B%7C%7D"},
      {"/<x>\"y\"", "/%3Cx%3E%22y%22"},
      {"/it's?a=1&b=2", "/it&#39;s?a=1&amp;b=2"},
      {"/-._~:@!$()*+,;=[]", "/-._~:@!$()*+,;=[]"},
      {"/\xE2\x82\xAC", "/%E2%82%AC"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeUrl(in), out) << '"' << in << '"';
}

// A value passes unchanged or is replaced as a whole. The colour functions need numeric arguments
// and a closing parenthesis.
TEST(SafeCssValue, LetsPlainValuesThroughOnly) {
  const char* plain[] = {"red",
                         "#2a2e2f",
                         "80vh",
                         "95%",
                         "xx-large",
                         "0.2",
                         "-1px",
                         "rgb(22, 22, 22)",
                         "RGBA(0,0,0,0.5)",
                         "hsla(0, 0%, 98%, 0.2)",
                         "1px solid rgb(1, 2, 3)",
                         "a, b",
                         ""};
  for (const char* v : plain) EXPECT_EQ(SafeCssValue(v), v);

  // Even the trailing line break in the last but one entry is refused, not trimmed.
  const char* hostile[] = {"red;background:url(x)",
                           "url(x)",
                           "expression(alert(1))",
                           "rgb(1, 2, x)",
                           "rgb(1, 2, 3",
                           "calc(1px)",
                           "red!important",
                           "\\72 ed",
                           "'red'",
                           "\"red\"",
                           "red</style>",
                           "a/b",
                           "red\n",
                           "rgb(1 2 3 / 5%)"};
  for (const char* v : hostile) EXPECT_EQ(SafeCssValue(v), kUnsafeCssPlaceholder) << v;
}

}  // namespace
}  // namespace webpages
