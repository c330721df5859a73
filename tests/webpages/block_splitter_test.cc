/*
 * Checks how SplitBlocks cuts a text into named blocks, and the exact message it gives for each
 * kind of malformed text. The first test compares names, bodies and order; the second runs a table
 * of bad inputs.
 */
#include "webpages/block_splitter.h"

#include <gtest/gtest.h>

namespace webpages {
namespace {

// home includes nav, which is defined only after it, so includes can't be checked until the whole
// text is cut. Bodies keep their bytes, line ends included, and text outside the blocks is
// dropped.
TEST(SplitBlocks, CutsNamedBlocksAndIgnoresTheRest) {
  auto blocks = SplitBlocks(
      "ignored {{!block home}}<p>{{>nav}}</p>{{!end}}\n"
      "between {{!block nav}}\n<nav/>\n{{!end}} after");
  ASSERT_TRUE(blocks.ok()) << blocks.err.message();
  ASSERT_EQ(blocks.value.size(), 2u);
  EXPECT_EQ(blocks.value[0].name, "home");
  EXPECT_EQ(blocks.value[0].body, "<p>{{>nav}}</p>");
  EXPECT_EQ(blocks.value[1].name, "nav");
  EXPECT_EQ(blocks.value[1].body, "\n<nav/>\n");
}

TEST(SplitBlocks, RejectsMalformedFiles) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{{!block a}}no end", "block 'a' has no {{!end}}"},
      {"{{!block a}}x{{!block b}}y{{!end}}{{!end}}", "block 'a' holds another block"},
      {"{{!block a}}x{{!end}}{{!block a}}y{{!end}}", "block 'a' defined twice"},
      {"{{!block }}x{{!end}}", "bad block name ''"},
      {"{{!block a-b}}x{{!end}}", "bad block name 'a-b'"},
      {"{{!block a", "unterminated block tag"},
      {"x{{!end}}{{!block a}}y{{!end}}", "{{!end}} outside a block"},
      {"{{!block a}}{{>b}}{{!end}}", "block a includes unknown block 'b'"},
  };
  for (const Case& c : cases) {
    auto blocks = SplitBlocks(c.text);
    ASSERT_FALSE(blocks.ok()) << c.text;
    EXPECT_EQ(blocks.err.message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace webpages
