// MdToHTML on generated posts: whatever the mix of delimiters, the tags it
// writes open and close in pairs. The literal-emphasis, heading-id and
// definition-list rewrites edit HTML already written; a wrong offset there
// shows up as an unpaired tag.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "helpers/markdown/markdown.h"

namespace helpers {
namespace {

// clang-format off
constexpr std::string_view kTokens[] = {
    "*",  "**", "***", "_",    "~",      "~~",      "`",      "$",     "$$",     "[",   "]",
    "(",  ")",  "](/x)", "](https://e.com)", "![", "\\",  "\"", "'",    "--",     "...",
    "1/2", "word", "w", "9",   " ",      " ",       "\n",     "\n",    "\n\n",   "# ",  "## ",
    "{#id}", "- ", "2. ", "> ", ": ", "| a |", "|---|", "```\n", "    ", "\t", "https://e.com",
    "www.e.com", "<https://e.com>", "é", "&amp;", " < ", " & ", "(c)",
};
// clang-format on

// clang-format off
constexpr std::string_view kPairedTags[] = {
    "em", "strong", "del", "code", "a", "p", "dl", "dt", "dd", "sup", "sub", "h1", "h2",
    "blockquote", "ul", "ol", "li", "table", "tr", "pre",
};
// clang-format on

int count(std::string_view html, std::string_view needle) {
  int n = 0;
  for (auto at = html.find(needle); at != std::string_view::npos; at = html.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Opening tags are counted as "<name>" and "<name " so that <p> is not
// confused with <pre>.
int opened(std::string_view html, std::string_view tag) {
  return count(html, "<" + std::string(tag) + ">") + count(html, "<" + std::string(tag) + " ");
}

int closed(std::string_view html, std::string_view tag) { return count(html, "</" + std::string(tag) + ">"); }

TEST(MarkdownRobustness, GeneratedPostsGivePairedTags) {
  std::mt19937 random(20240917);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kTokens) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int post = 0; post < 3000; ++post) {
    std::string markdown;
    for (int n = length(random); n > 0; --n) markdown += kTokens[pick(random)];
    const std::string html = MdToHTML(markdown);
    for (std::string_view tag : kPairedTags) {
      ASSERT_EQ(opened(html, tag), closed(html, tag)) << "<" << tag << "> in\n"
                                                      << markdown << "\n---\n"
                                                      << html;
    }
  }
}

TEST(MarkdownRobustness, NulBytesBecomeReplacementCharacters) {
  const std::string html = MdToHTML(std::string_view("a\0b", 3));
  EXPECT_EQ(html,
            "<p>a\xEF\xBF\xBD"
            "b</p>\n");
}

// A body is a view: what lies past its end is not part of the post. md4c
// peeks one byte past a document that ends inside an inline link, so a
// ')' right after the view once made it report text beyond the end.
TEST(MarkdownRobustness, ViewRendersLikeItsOwnCopy) {
  const struct {
    std::string_view buffer;
    std::size_t length;
  } cases[] = {
      {"[a](x)", 5},
      {"see [a](x) after", 9},
      {"![alt](pic.png) more", 14},
      {"para\n9. [a](x) rest", 14},
  };
  for (const auto& c : cases) {
    const std::string buffer(c.buffer);  // the bytes past the view are real memory
    const std::string_view view(buffer.data(), c.length);
    EXPECT_EQ(MdToHTML(view), MdToHTML(std::string(view))) << view;
  }
}

}  // namespace
}  // namespace helpers
