/*
 * Checks the text helpers used when writing HTML: escaping of text, encoding of URLs for
 * attributes, and trimming. EncodeUrl hands its output to a callback piece by piece while
 * AppendEncodedUrl adds it to a string, and one table is run through both so that they cannot
 * drift apart.
 */
#include "helpers/base/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/base/text.h"

namespace helpers {
namespace {

// Entities already in the input are not recognised, so "&amp;" is escaped again and shows as
// typed. The apostrophe stays, which means the result fits text and double-quoted attributes but
// not single-quoted ones.
TEST(AppendHtmlEscaped, EscapesTheFourSpecialBytesOnly) {
  const struct {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<script>", "&lt;script&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9 <", "caf\xc3\xa9 &lt;"},
  };
  for (const auto& c : cases) {
    // Text already in the string must survive, since the function appends.
    std::string out = "kept:";
    AppendHtmlEscaped(out, c.in);
    EXPECT_EQ(out, "kept:" + c.want) << c.in;
  }
}

// & and ' become HTML entities because they are legal in a URL; bytes that are not become percent
// escapes. A % is kept only when two hex digits follow, so "%41" stays while "%4" turns into
// "%254".
TEST(EncodeUrl, EncodesForAQuotedAttribute) {
  const struct {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"https://example.org/a/b?x=1#top", "https://example.org/a/b?x=1#top"},
      {"/p?a=1&b=2", "/p?a=1&amp;b=2"},
      {"it's", "it&#39;s"},
      {"a b", "a%20b"},
      {"\"><script>", "%22%3E%3Cscript%3E"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"%41%2f", "%41%2f"},  // existing escapes are kept
      {"100%", "100%25"},    // a bare % is encoded
      {"%4", "%254"},
      {"%zz", "%25zz"},
      {"[::1]:80/~u;p=(x)*+,$!@", "[::1]:80/~u;p=(x)*+,$!@"},
      {"\\|^`{}", "%5C%7C%5E%60%7B%7D"},
      {std::string_view("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) {
    std::string joined;
    EncodeUrl(c.in, [&joined](std::string_view piece) { joined.append(piece); });
    EXPECT_EQ(joined, c.want) << c.in;
    std::string appended = "x";
    AppendEncodedUrl(appended, c.in);
    EXPECT_EQ(appended, "x" + c.want) << c.in;
  }
}

// The space splits the input into three calls. Each piece is copied, as its view may not outlast
// the call.
TEST(EncodeUrl, HandsUnchangedRunsOverInOnePiece) {
  std::vector<std::string> pieces;
  EncodeUrl("/a b/c", [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces, (std::vector<std::string>{"/a", "%20", "b/c"}));
}

// IsBlank picks space and tab but not line ends, so "\r\na\n" comes back whole. Input made up of
// blanks alone ends as an empty view.
TEST(Trim, DropsBlanksOrWhatThePredicatePicks) {
  const auto is_x = [](char c) { return c == 'x'; };
  const struct {
    std::string_view in;
    CharTest drop;
    std::string_view left, right, both;
  } cases[] = {
      {"", IsBlank, "", "", ""},
      {" \t a b \t", IsBlank, "a b \t", " \t a b", "a b"},
      {"\r\na\n", IsBlank, "\r\na\n", "\r\na\n", "\r\na\n"},
      {" \t ", IsBlank, "", "", ""},
      {"xxaxbxx", is_x, "axbxx", "xxaxb", "axb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLeft(c.in, c.drop), c.left) << c.in;
    EXPECT_EQ(TrimRight(c.in, c.drop), c.right) << c.in;
    EXPECT_EQ(Trim(c.in, c.drop), c.both) << c.in;
  }
}

}  // namespace
}  // namespace helpers
