/*
 * Checks that MarkedTextHtml escapes text for HTML and turns the given marks into balanced mark
 * elements. Stray closing marks vanish, a repeated opening mark counts once, and a mark left open
 * is closed at the end.
 */
#include "webpages/marked_text.h"

#include <gtest/gtest.h>

namespace {

TEST(MarkedTextHtml, EscapesTextAndBalancesMarks) {
  const struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"plain", "plain"},
      {"a [b] c", "a <mark>b</mark> c"},
      {"<script>alert(1)</script> [x]", "&lt;script&gt;alert(1)&lt;/script&gt; <mark>x</mark>"},
      {"[<b>] & \"q\"", "<mark>&lt;b&gt;</mark> &amp; &quot;q&quot;"},
      {"] stray close", " stray close"},
      {"[[twice] open", "<mark>twice</mark> open"},
      {"[never closed", "<mark>never closed</mark>"},
      {"[a][b]", "<mark>a</mark><mark>b</mark>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webpages::MarkedTextHtml(c.text, "[", "]"), c.html) << c.text;
  }
}

TEST(MarkedTextHtml, MultiByteMarks) {
  // Each mark is a three-byte UTF-8 sequence, to be matched whole. A hex escape takes in all hex
  // digits that follow it, so the text after one must not begin with 0-9 or a-f.
  EXPECT_EQ(webpages::MarkedTextHtml("x\xEE\x80\x80<y>\xEE\x80\x81z", "\xEE\x80\x80", "\xEE\x80\x81"),
            "x<mark>&lt;y&gt;</mark>z");
}

}  // namespace
