// MdToPlainText and PlainExcerpt: Markdown in, the text a reader reads out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "helpers/markdown/markdown_excerpt.h"
#include "helpers/markdown/markdown_plain.h"
#include "helpers/records/records.h"

namespace helpers {
namespace {

// Checks two ways of reading Markdown as text. MdToPlainText is run on a table of syntax cases,
// compared after CollapseWhitespace, while a separate test pins down its exact line breaks.
// PlainExcerpt takes a body together with its sample: the table of bodies gets the sample from
// storedSample, and one later test passes samples that do not come from the body.
struct Case {
  const char* name;
  std::string_view markdown;
  std::string_view text;  // after CollapseWhitespace
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Failures then show the row's name as the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state; it ties the TEST_P body to the table instantiated under the same
// suite name.
class PlainText : public testing::TestWithParam<Case> {};

TEST_P(PlainText, DropsTheSyntax) {
  const Case& c = GetParam();
  // Collapsing makes a line break and a space equal, so hard_break_is_white_space can expect "line
  // one line two" on one line.
  EXPECT_EQ(CollapseWhitespace(MdToPlainText(c.markdown)), c.text);
}

// clang-format off
constexpr Case kCases[] = {
    {"plain_text_stays", "Just words.", "Just words."},
    {"heading_marks_go", "## A heading\n\ntext", "A heading text"},
    {"setext_heading", "Title\n=====\nbody", "Title body"},
    {"explicit_heading_id_goes", "# Hello {#hi}\n", "Hello"},
    {"braces_that_are_no_id_stay", "# Set {a, b}\n", "Set {a, b}"},
    {"emphasis_marks_go", "*em* _em_ **strong** __strong__ ***both***", "em em strong strong both"},
    {"intraword_asterisks_stay", "foo*bar*baz and snake_case_name", "foo*bar*baz and snake_case_name"},
    {"double_tilde_strike_goes", "~~gone~~ text", "gone text"},
    {"single_tilde_stays", "~one~ tilde", "~one~ tilde"},
    {"link_keeps_its_text", "see [the docs](https://example.org/a \"title\") now",
     "see the docs now"},
    {"reference_link_keeps_its_text", "[text][r]\n\n[r]: /x", "text"},
    {"bare_url_stays", "at https://example.org/x.", "at https://example.org/x."},
    {"angle_autolink_loses_brackets", "<https://example.org>", "https://example.org"},
    {"image_leaves_nothing", "before ![a cat](/cat.png) after", "before after"},
    {"linked_image_leaves_nothing", "[![badge](/b.svg)](/x) tail", "tail"},
    {"code_span_keeps_its_text", "run `make test` now", "run make test now"},
    {"fenced_code_keeps_its_text", "```sh\nmake run\n```\nafter", "make run after"},
    {"unclosed_fence_is_code_to_the_end", "```\ncode **not bold**", "code **not bold**"},
    {"indented_code", "    x = 1\n\ntext", "x = 1 text"},
    {"table_cells_joined", "| a | b |\n|---|---|\n| 1 | 2 |\n", "a b 1 2"},
    {"lists_lose_markers", "- one\n- two\n\n1. three\n2. four", "one two three four"},
    {"block_quote_loses_marker", "> quoted\n> text", "quoted text"},
    {"rule_leaves_nothing", "a\n\n---\n\nb", "a b"},
    {"raw_html_block_goes", "<div class=\"x\">\n<script>alert(1)</script>\n</div>\n\ntext",
     "text"},
    {"inline_tags_go_text_stays", "a <b>bold</b> c", "a bold c"},
    {"entities_are_decoded", "&amp; &lt;tag&gt; &#233; &#xE9; &copy;", "& <tag> é é ©"},
    {"unknown_entity_stays", "&unknownthing;", "&unknownthing;"},
    {"escaped_punctuation_loses_backslash", "\\*not em\\* \\# no", "*not em* # no"},
    {"hard_break_is_white_space", "line one\\\nline two", "line one line two"},
    {"math_stays_as_written", "$x^2$ and $$\\int f$$", "x^2 and \\int f"},
    {"markup_characters_are_plain_text", "a < b & c > d", "a < b & c > d"},
    {"empty", "", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Markdown, PlainText, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Compared without collapsing: the heading, the paragraph and the list item each end in one
// newline, the blank lines between them vanish, and the break inside the paragraph becomes a
// space.
TEST(PlainTextTest, LinesAndBlocks) {
  EXPECT_EQ(MdToPlainText("# T\n\npara one\nsame para\n\n- item"), "T\npara one same para\nitem\n");
}

// The byte FF never occurs in UTF-8, and it has to come out unchanged rather than as a replacement
// character.
TEST(PlainTextTest, InvalidUtf8PassesThrough) {
  EXPECT_EQ(MdToPlainText("a\xFF"
                          "b"),
            "a\xFF"
            "b\n");
}

// The sample as the store makes it.
std::string storedSample(const std::string& body) {
  // Body has to be set before MakeSample is called; the other fields keep their defaults.
  Document doc;
  doc.Body = body;
  return doc.MakeSample();
}

struct ExcerptCase {
  const char* name;
  // These are owning strings because many rows build their text at run time, and a view of such a
  // temporary would dangle.
  std::string body;
  std::string excerpt;
};

void PrintTo(const ExcerptCase& c, std::ostream* os) { *os << c.name; }

class Excerpt : public testing::TestWithParam<ExcerptCase> {};

TEST_P(Excerpt, ReadsAsText) {
  const ExcerptCase& c = GetParam();
  // The sample is made from the same body, so these rows cover a sample and body that belong
  // together.
  EXPECT_EQ(PlainExcerpt(c.body, storedSample(c.body)), c.excerpt);
}

const std::string kWords250 = std::string(250, 'w');

// The limit of 256 counts characters of the text, not of the Markdown. In cut_inside_a_link, 250
// letters, a space and "see" make 254, and " more" would make 259, so it is left out. In
// cut_inside_a_fence, 150 letters, the joining space and 105 of the 200 code letters make exactly
// 256; the fence marks take up none of it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Excerpt,
    // clang-format off
    testing::Values(
        ExcerptCase{"short_body_whole", "## Hi\n\nSome *text*.", "Hi Some text."},
        // The cut falls inside the link's address: the paragraph is read on
        // to its end, so the link still reads as its text.
        ExcerptCase{"cut_inside_a_link", kWords250 + " [see](https://example.org/long/path) more\n\nnext",
                    kWords250 + " see ..."},
        // Inside a fence: the code is read as code, no fence marks show.
        ExcerptCase{"cut_inside_a_fence", std::string(150, 'a') + "\n```\n" + std::string(200, 'c') +
                                              "\n```\n",
                    std::string(150, 'a') + " " + std::string(105, 'c') + " ..."},
        // Without Markdown, as many characters as the sample, at a word boundary.
        ExcerptCase{"cut_at_a_word", std::string(200, 'x') + " " + std::string(100, 'y'),
                    std::string(200, 'x') + " ..."},
        ExcerptCase{"exactly_256_is_whole", std::string(256, 'z'), std::string(256, 'z')},
        // Characters, not bytes: 300 two-byte letters give 256 letters.
        ExcerptCase{"counts_characters", [] {
                      // Built in a loop because the string constructor that repeats a value takes
                      // a single char, and this letter is two bytes. The body is 600 bytes long.
                      std::string s;
                      for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
                      return s;
                    }(),
                    [] {
                      std::string s;
                      for (int i = 0; i < 256; ++i) s += "\xC3\xA9";
                      // The marker comes on top of the 256 letters, so the expected excerpt is 512
                      // bytes of letters and then " ...".
                      return s + " ...";
                    }()}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Neither sample begins its body, so no word of the body may appear in the result. The second
// sample already ends in the marker, which has to show once, not twice.
TEST(ExcerptTest, SampleThatIsNotAPrefixIsConvertedAsItIs) {
  EXPECT_EQ(PlainExcerpt("# other body", "**written elsewhere**"), "written elsewhere");
  EXPECT_EQ(PlainExcerpt("body", "*cut* ..."), "cut ...");
}

TEST(ExcerptTest, ReachIsBounded) {
  // One endless paragraph: the excerpt is still as short as the sample.
  const std::string body = std::string(256, 'a') + " " + std::string(100000, 'b');
  // The body is 100257 characters with no paragraph end to stop at. Its first 256 end exactly
  // where the first word ends, so that word stays whole, and the marker stands for the letters
  // left out.
  const std::string excerpt = PlainExcerpt(body, storedSample(body));
  EXPECT_EQ(excerpt, std::string(256, 'a') + " ...");
}

}  // namespace
}  // namespace helpers
