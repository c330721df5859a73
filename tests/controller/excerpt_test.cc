/*
 * Checks how PlainExcerpt turns rendered HTML into one line of text and shortens it: tags go,
 * script and style take their content along, white space collapses, and malformed or unknown
 * entities stay as written.
 */
#include "controller/excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace controller {
namespace {

TEST(PlainExcerptTest, RenderedHtmlBecomesPlainText) {
  const struct {
    const char* html;
    const char* want;
  } cases[] = {
      {"<h2 id=\"x\">Low water</h2>\n<p>The sea <em>goes</em> out.</p>\n", "Low water The sea goes out."},
      {"<p>a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39; &#x2013; &#8212;</p>", "a & b <c> \"d\" 'e' \u2013 \u2014"},
      {"<p>broken &amp reference &#xZZ; &bogus;</p>", "broken &amp reference &#xZZ; &bogus;"},
      {"<ul>\n<li>one</li>\n<li>two</li>\n</ul>", "one two"},
      {"line<br>break", "line break"},
      {"<script>alert(1)</script><style>p{}</style><p>kept</p>", "kept"},
      {"<p>   spaced \t\n out   </p>", "spaced out"},
      {"", ""},
      {"<p>unclosed <b", "unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainExcerpt(c.html), c.want) << c.html;
}

TEST(PlainExcerptTest, CutsAtAWordWithinTheLimit) {
  const std::string words = "<p>alpha beta gamma delta epsilon</p>";
  // The limit counts bytes, and the ellipsis comes on top of it: `alpha beta gamma` is 16 bytes
  // and fits into 17, `delta` doesn't.
  EXPECT_EQ(PlainExcerpt(words, 17), "alpha beta gamma\u2026");
  EXPECT_EQ(PlainExcerpt(words, 200), "alpha beta gamma delta epsilon");
  // One long word is cut where the limit falls, never inside a character.
  const std::string cut = PlainExcerpt("<p>" + std::string(10, 'x') + "\u00e9\u00e9\u00e9</p>", 11);
  EXPECT_EQ(cut, std::string(10, 'x') + "\u2026");
  // Each letter takes two bytes, so a limit of 5 falls inside the third one; two letters, 4 bytes,
  // remain.
  const std::string umlauts = PlainExcerpt("<p>\u00fc\u00fc\u00fc\u00fc</p>", 5);
  EXPECT_EQ(umlauts, "\u00fc\u00fc\u2026");
}

}  // namespace
}  // namespace controller
