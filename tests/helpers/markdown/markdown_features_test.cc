// MdToHTML, feature by feature: each case is a small post and the HTML it
// must give, exactly or as a fragment that must (or must not) appear.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "helpers/markdown/markdown.h"

namespace helpers {
namespace {

// How the html of a case is compared with the output. Exact cases include the line break that ends
// each block. A kLacks case would also pass on empty output, so it shows only that the fragment is
// missing, not that anything was rendered.
enum class Expect { kExactly, kContains, kLacks };

// One row of a feature table. Its members are plain pointers, views and an enum, which lets the
// tables be constexpr arrays.
struct Case {
  // Used as the last part of the test's name, so it is limited to letters, digits and underscores
  // and must be unique within its table; two tables may share a name because each instantiation
  // has its own prefix.
  const char* name;
  // A view does not own its text. The tables point into string literals, which live as long as the
  // program; a view of a temporary std::string would dangle by the time the test runs.
  std::string_view markdown;
  Expect expect;
  std::string_view html;
};

// Lets GoogleTest show a case by its name instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One fixture serves all the feature tables, so a new feature needs only an array of cases and an
// instantiation, with no test body of its own.
class MarkdownFeature : public testing::TestWithParam<Case> {};

TEST_P(MarkdownFeature, Renders) {
  const Case& c = GetParam();
  // Each case is a post of its own, and nothing may carry over from one call to the next: several
  // heading cases expect the plain id a for their first heading A, which would fail if used ids
  // were remembered between posts.
  const std::string html = MdToHTML(c.markdown);
  switch (c.expect) {
    // Comparing the whole output also catches stray markup and missing line breaks around the part
    // a case is about.
    case Expect::kExactly: EXPECT_EQ(html, c.html); break;
    case Expect::kContains:
      // The comparison itself would report only a position, so the fragment and the full output
      // are added to the message.
      EXPECT_NE(html.find(c.html), std::string::npos) << "missing: " << c.html << "\nin: " << html;
      break;
    case Expect::kLacks:
      // Here npos is the good result; on failure the position found says little, so both texts are
      // printed again.
      EXPECT_EQ(html.find(c.html), std::string::npos) << "unwanted: " << c.html << "\nin: " << html;
      break;
  }
}

// clang-format off
constexpr Case kEmphasis[] = {
    {"underscores_inside_a_word_stay", "snake_case_name", Expect::kExactly,
     "<p>snake_case_name</p>\n"},
    {"asterisks_inside_a_word_stay", "foo*bar*baz 2*3*4", Expect::kExactly,
     "<p>foo*bar*baz 2*3*4</p>\n"},
    {"asterisk_closing_before_a_letter_stays", "*foo*bar and **foo**bar", Expect::kExactly,
     "<p>*foo*bar and **foo**bar</p>\n"},
    {"asterisk_opening_after_a_letter_stays", "foo*bar* and foo**bar**", Expect::kExactly,
     "<p>foo*bar* and foo**bar**</p>\n"},
    {"asterisks_after_a_non_ascii_letter_stay", "café*au*lait", Expect::kExactly,
     "<p>café*au*lait</p>\n"},
    {"whole_words_are_emphasised", "*em* _em_ **strong** __strong__", Expect::kExactly,
     "<p><em>em</em> <em>em</em> <strong>strong</strong> <strong>strong</strong></p>\n"},
    {"triple_asterisks_nest", "***both***", Expect::kExactly,
     "<p><em><strong>both</strong></em></p>\n"},
    {"intraword_inside_real_emphasis", "**bold a*b*c bold**", Expect::kExactly,
     "<p><strong>bold a*b*c bold</strong></p>\n"},
    {"emphasis_around_a_link", "*[x](/y)* and [*x*](/y)", Expect::kExactly,
     "<p><em><a href=\"/y\">x</a></em> and <a href=\"/y\"><em>x</em></a></p>\n"},
    {"emphasis_in_a_list_in_a_quote", "> - one *two* **three *four***\n> - five",
     Expect::kExactly,
     "<blockquote>\n<ul>\n<li>one <em>two</em> <strong>three <em>four</em></strong></li>\n"
     "<li>five</li>\n</ul>\n</blockquote>\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Emphasis, MarkdownFeature, testing::ValuesIn(kEmphasis),
                         [](const auto& info) { return std::string(info.param.name); });

// clang-format off
constexpr Case kStrikeThrough[] = {
    {"double_tilde_strikes", "~~gone~~", Expect::kExactly, "<p><del>gone</del></p>\n"},
    {"single_tilde_stays", "~not~ struck", Expect::kExactly, "<p>~not~ struck</p>\n"},
    {"single_tilde_around_emphasis_stays", "~*a*~", Expect::kExactly,
     "<p>~<em>a</em>~</p>\n"},
    {"double_tilde_around_emphasis", "~~*a*~~", Expect::kExactly,
     "<p><del><em>a</em></del></p>\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(StrikeThrough, MarkdownFeature, testing::ValuesIn(kStrikeThrough),
                         [](const auto& info) { return std::string(info.param.name); });

// clang-format off
constexpr Case kBlocks[] = {
    {"table_with_alignment_and_a_link_in_a_cell",
     "| Name | Link |\n|:-----|:----:|\n| *a* | [site](https://e.com) |", Expect::kExactly,
     "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">Name</th>\n"
     "<th style=\"text-align: center\">Link</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
     "<td style=\"text-align: left\"><em>a</em></td>\n"
     "<td style=\"text-align: center\"><a href=\"https://e.com\" target=\"_blank\">site</a></td>\n"
     "</tr>\n</tbody>\n</table>\n"},
    {"fenced_code_keeps_its_text", "```go\nif a < b && \"x\" -- 1/2 {\n```", Expect::kExactly,
     "<pre><code class=\"language-go\">if a &lt; b &amp;&amp; &quot;x&quot; -- 1/2 {\n"
     "</code></pre>\n"},
    {"tab_counts_as_four_spaces_in_code", "```\na\tb\n\tc\n```", Expect::kExactly,
     "<pre><code>a   b\n    c\n</code></pre>\n"},
    {"heading_needs_a_space", "#tag\n\n# Tag", Expect::kExactly,
     "<p>#tag</p>\n<h1 id=\"tag\">Tag</h1>\n"},
    {"backslash_at_line_end_breaks", "one\\\ntwo\nthree", Expect::kExactly,
     "<p>one<br>\ntwo\nthree</p>\n"},
    {"rule_and_image_are_html_not_xhtml", "![a *b*](/i.png \"T\")\n\n---", Expect::kExactly,
     "<p><img src=\"/i.png\" alt=\"a b\" title=\"T\"></p>\n<hr>\n"},
    {"quote_after_a_paragraph_line", "text\n> quoted", Expect::kExactly,
     "<p>text</p>\n<blockquote>\n<p>quoted</p>\n</blockquote>\n"},
    {"bullet_list_after_a_paragraph_line", "text\n- one\n- two", Expect::kExactly,
     "<p>text</p>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"},
    {"fence_after_a_paragraph_line", "text\n```\ncode\n```", Expect::kExactly,
     "<p>text</p>\n<pre><code>code\n</code></pre>\n"},
    {"ordered_list_from_one_after_a_paragraph_line", "text\n1. one\n2. two", Expect::kExactly,
     "<p>text</p>\n<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n"},
    {"ordered_list_from_three_after_a_paragraph_line", "text *a*\n3. three *b*\n4. four\n\nafter",
     Expect::kExactly,
     "<p>text <em>a</em></p>\n<ol start=\"3\">\n<li>three <em>b</em></li>\n<li>four</li>\n"
     "</ol>\n<p>after</p>\n"},
    {"number_inside_a_paragraph_line_is_no_list", "in the year\n2019 it rained", Expect::kExactly,
     "<p>in the year\n2019 it rained</p>\n"},
    {"indented_number_continues_the_paragraph", "text\n    2. more", Expect::kExactly,
     "<p>text\n2. more</p>\n"},
    {"empty_item_continues_the_paragraph", "text\n2.\nmore", Expect::kExactly,
     "<p>text\n2.\nmore</p>\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Blocks, MarkdownFeature, testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

// A definition list is one term line followed by lines that all start with a colon and a blank.
// One line that breaks the pattern turns the whole block back into a paragraph: a plain line after
// the definitions, a second term line, or a colon with no blank. So does emphasis that opens in
// the term and closes in a definition, as the span could not be cut into two elements. Lists
// separated by a blank line share one dl, and markup within a term or a definition is still
// rendered.
constexpr Case kDefinitionLists[] = {
    {"term_and_definitions", "Term *t*\n: first *x*\n: second", Expect::kExactly,
     "<dl>\n<dt>Term <em>t</em></dt>\n<dd>first <em>x</em></dd>\n<dd>second</dd>\n</dl>\n"},
    {"adjacent_lists_join", "One\n: 1\n\nTwo\n: 2", Expect::kExactly,
     "<dl>\n<dt>One</dt>\n<dd>1</dd>\n<dt>Two</dt>\n<dd>2</dd>\n</dl>\n"},
    {"a_line_without_marker_keeps_the_paragraph", "Term\n: def\nplain", Expect::kExactly,
     "<p>Term\n: def\nplain</p>\n"},
    {"two_term_lines_keep_the_paragraph", "Term\nmore\n: def", Expect::kExactly,
     "<p>Term\nmore\n: def</p>\n"},
    {"colon_without_space_is_text", "Term\n:def", Expect::kExactly, "<p>Term\n:def</p>\n"},
    {"span_across_lines_keeps_the_paragraph", "Term *a\n: b*", Expect::kExactly,
     "<p>Term <em>a\n: b</em></p>\n"},
};
// The generator must return a std::string, hence the conversion from the pointer. Without it the
// cases would be numbered by index, and inserting one would rename those after it.
INSTANTIATE_TEST_SUITE_P(DefinitionLists, MarkdownFeature, testing::ValuesIn(kDefinitionLists),
                         [](const auto& info) { return std::string(info.param.name); });

// Math text is kept as written: no emphasis, dashes, ellipses, fractions or curly quotes, only
// HTML escaping, so < becomes &lt; and a quote becomes &quot;. One dollar sign gives an inline
// span with \( and \), two give a display span with \[ and \]. In "$5 and $10" the second sign
// closes what the first opened: the span holds "5 and " with its blank, and 10 is left behind as
// text.
constexpr Case kMath[] = {
    {"inline_math_is_verbatim", "$a_b *c* -- \"d\"$", Expect::kExactly,
     "<p><span class=\"math inline\">\\(a_b *c* -- &quot;d&quot;\\)</span></p>\n"},
    {"display_math_is_verbatim_and_escaped", "$$x < y & 1/2...$$", Expect::kExactly,
     "<p><span class=\"math display\">\\[x &lt; y &amp; 1/2...\\]</span></p>\n"},
    // Two prices in one line read as math; writing \$ keeps them prices.
    {"two_dollar_amounts_are_math", "$5 and $10", Expect::kExactly,
     "<p><span class=\"math inline\">\\(5 and \\)</span>10</p>\n"},
    {"escaped_dollars_stay_text", "\\$5 and \\$10", Expect::kExactly, "<p>$5 and $10</p>\n"},
};
// In the source a backslash is doubled, so the escaped case gives the renderer \$5 and \$10, and
// the backslashes are gone from its output.
INSTANTIATE_TEST_SUITE_P(Math, MarkdownFeature, testing::ValuesIn(kMath),
                         [](const auto& info) { return std::string(info.param.name); });

// clang-format off
constexpr Case kHeadingIds[] = {
    {"two_words", "## Hello World", Expect::kExactly, "<h2 id=\"hello-world\">Hello World</h2>\n"},
    {"punctuation_is_dropped", "# What's new, 2.0?", Expect::kExactly,
     "<h1 id=\"whats-new-20\">What’s new, 2.0?</h1>\n"},
    {"non_ascii_letters_are_kept", "# Über Café — naïve", Expect::kExactly,
     "<h1 id=\"über-café-naïve\">Über Café — naïve</h1>\n"},
    {"inline_markup_counts_as_text", "# A *b* `c`", Expect::kExactly,
     "<h1 id=\"a-b-c\">A <em>b</em> <code>c</code></h1>\n"},
    {"no_letters_left", "# ?!", Expect::kExactly, "<h1 id=\"section\">?!</h1>\n"},
    {"duplicates_are_numbered", "# Intro\n# Intro\n# Intro", Expect::kExactly,
     "<h1 id=\"intro\">Intro</h1>\n<h1 id=\"intro-1\">Intro</h1>\n<h1 id=\"intro-2\">Intro</h1>\n"},
    {"numbered_duplicate_skips_a_taken_id", "# A 1\n# A\n# A", Expect::kExactly,
     "<h1 id=\"a-1\">A 1</h1>\n<h1 id=\"a\">A</h1>\n<h1 id=\"a-2\">A</h1>\n"},
    {"duplicates_skip_ids_taken_between_them", "# A\n# A\n# A 2\n# A", Expect::kExactly,
     "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-2\">A 2</h1>\n"
     "<h1 id=\"a-3\">A</h1>\n"},
    {"explicit_id", "## Hello World {#greeting}", Expect::kExactly,
     "<h2 id=\"greeting\">Hello World</h2>\n"},
    {"explicit_id_before_closing_hashes", "## Hello {#hi} ##", Expect::kExactly,
     "<h2 id=\"hi\">Hello</h2>\n"},
    {"explicit_id_after_markup", "# *Hi* {#x--y}", Expect::kExactly,
     "<h1 id=\"x--y\"><em>Hi</em></h1>\n"},
    {"explicit_id_after_an_opening_quote", "# \"Quoted\" title {#q}", Expect::kExactly,
     "<h1 id=\"q\">“Quoted” title</h1>\n"},
    {"explicit_id_on_a_setext_heading", "Title \"q\" {#t}\n=====", Expect::kExactly,
     "<h1 id=\"t\">Title “q”</h1>\n"},
    {"explicit_id_is_unique_too", "# A\n# B {#a}", Expect::kExactly,
     "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">B</h1>\n"},
    {"escaped_brace_is_no_id", "# Set \\{#x}", Expect::kExactly,
     "<h1 id=\"set-x\">Set {#x}</h1>\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(HeadingIds, MarkdownFeature, testing::ValuesIn(kHeadingIds),
                         [](const auto& info) { return std::string(info.param.name); });

// clang-format off
constexpr Case kTypography[] = {
    {"double_and_single_quotes", "\"Hi\" and 'hi'", Expect::kExactly,
     "<p>“Hi” and ‘hi’</p>\n"},
    {"closing_quotes_after_punctuation", "(\"Stop.\"), 'go!'", Expect::kExactly,
     "<p>(“Stop.”), ‘go!’</p>\n"},
    {"apostrophes", "don't, the dogs' bone", Expect::kExactly, "<p>don’t, the dogs’ bone</p>\n"},
    {"apostrophe_before_a_decade", "the '90s and 'quoted'", Expect::kExactly,
     "<p>the ’90s and ‘quoted’</p>\n"},
    {"nested_quotes", "\"'inner' outer\"", Expect::kExactly, "<p>“‘inner’ outer”</p>\n"},
    {"quotes_around_emphasis", "\"*hi*\"", Expect::kExactly, "<p>“<em>hi</em>”</p>\n"},
    {"quote_next_to_code", "\"x\" `\"y\"` \"z\"", Expect::kExactly,
     "<p>“x” <code>&quot;y&quot;</code> “z”</p>\n"},
    {"quotes_around_code", "\"`y`\"", Expect::kExactly, "<p>“<code>y</code>”</p>\n"},
    {"dashes", "a--b a---b a----b", Expect::kExactly, "<p>a–b a—b a----b</p>\n"},
    {"ellipsis", "wait...", Expect::kExactly, "<p>wait…</p>\n"},
    {"signs_in_any_case", "(c) (C) (r) (R) (tm) (TM) (Tm) (x)", Expect::kExactly,
     "<p>© © ® ® ™ ™ ™ (x)</p>\n"},
    {"fraction", "1/2 cup, (3/4).", Expect::kExactly,
     "<p><sup>1</sup>&frasl;<sub>2</sub> cup, (<sup>3</sup>&frasl;<sub>4</sub>).</p>\n"},
    {"date_stays", "on 1/23/2005", Expect::kExactly, "<p>on 1/23/2005</p>\n"},
    {"numbers_inside_words_stay", "a1/2 1/2b 1.5/2 1/2.5", Expect::kExactly,
     "<p>a1/2 1/2b 1.5/2 1/2.5</p>\n"},
    {"backslash_keeps_characters_plain", "\\\"a\\\" \\-\\-", Expect::kExactly,
     "<p>&quot;a&quot; --</p>\n"},
    {"not_in_code_span", "`\"a\" -- ... (c) 1/2`", Expect::kExactly,
     "<p><code>&quot;a&quot; -- ... (c) 1/2</code></p>\n"},
    {"not_in_autolink_text", "see http://e.com/a--b/1/2...", Expect::kContains,
     ">http://e.com/a--b/1/2</a>…"},
    {"not_in_link_destination", "[a--b](/x--y \"t--u\")", Expect::kExactly,
     "<p><a href=\"/x--y\" title=\"t--u\">a–b</a></p>\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Typography, MarkdownFeature, testing::ValuesIn(kTypography),
                         [](const auto& info) { return std::string(info.param.name); });

// clang-format off
constexpr Case kRawHtml[] = {
    {"inline_tags_pass_untouched", "<span title=\"a -- b\" data-x='1/2'>\"in\"</span>",
     Expect::kExactly, "<p><span title=\"a -- b\" data-x='1/2'>“in”</span></p>\n"},
    {"html_block_passes_untouched", "<div class=\"x\">\n\"q\" -- *no*\n</div>", Expect::kExactly,
     "<div class=\"x\">\n\"q\" -- *no*\n</div>\n"},
    {"comment_passes_untouched", "a <!-- note --> b", Expect::kExactly,
     "<p>a <!-- note --> b</p>\n"},
    {"raw_link_gets_no_target", "<a href=\"https://e.com\">x</a>", Expect::kLacks, "_blank"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(RawHtml, MarkdownFeature, testing::ValuesIn(kRawHtml),
                         [](const auto& info) { return std::string(info.param.name); });

// clang-format off
constexpr Case kEscaping[] = {
    {"text_is_escaped", "a < b & c > d", Expect::kExactly, "<p>a &lt; b &amp; c &gt; d</p>\n"},
    {"entities_pass_through", "&copy; &amp; &#x41;", Expect::kExactly,
     "<p>&copy; &amp; &#x41;</p>\n"},
    {"link_title_is_escaped", "[a](/x 'say \"hi\" <b>')", Expect::kExactly,
     "<p><a href=\"/x\" title=\"say &quot;hi&quot; &lt;b&gt;\">a</a></p>\n"},
    {"destination_is_encoded", "[a](</a b?q=\"1\"&r=é>)", Expect::kExactly,
     "<p><a href=\"/a%20b?q=%221%22&amp;r=%C3%A9\">a</a></p>\n"},
    {"image_alt_is_plain_text", "![\"a\" <b>](i.png)", Expect::kExactly,
     "<p><img src=\"i.png\" alt=\"&quot;a&quot; &lt;b&gt;\"></p>\n"},
    {"code_language_is_escaped", "``` a\"b\nx\n```", Expect::kContains,
     "<code class=\"language-a&quot;b\">"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Escaping, MarkdownFeature, testing::ValuesIn(kEscaping),
                         [](const auto& info) { return std::string(info.param.name); });

// Links: which destinations open in a new tab.
struct LinkCase {
  const char* name;
  // Must produce a link, since the test stops at once if the output has none.
  std::string_view markdown;
  // Whether the link is expected to carry target="_blank".
  bool new_tab;
};

// Links have a fixture of their own because only the attributes matter here: a case states yes or
// no, and the rest of the HTML is left to the feature tables.
class MarkdownLinkTarget : public testing::TestWithParam<LinkCase> {};

TEST_P(MarkdownLinkTarget, OpensInNewTabOnlyWhenNotRelative) {
  const std::string html = MdToHTML(GetParam().markdown);
  // Without this, a case that expects no new tab would pass even when the text was not turned into
  // a link at all.
  ASSERT_NE(html.find("<a href="), std::string::npos) << html;
  // Both sides are booleans, so one line checks the attribute's presence and its absence. The
  // leading blank makes the match begin where a new attribute begins.
  EXPECT_EQ(html.find(" target=\"_blank\"") != std::string::npos, GetParam().new_tab) << html;
  // No link gets a rel attribute, whether it opens in a new tab or not.
  EXPECT_EQ(html.find("rel="), std::string::npos) << html;
}

// A destination stays in the same tab when it is empty or starts with a slash, #, ./ or ../. Two
// slashes are the exception to the first of these: //cdn.e.com/x names another host and opens a
// new tab. A bare name such as page.html has none of these prefixes and so counts as not relative,
// although a browser resolves it against the current page. Reference links are judged by the
// address in their definition, and addresses written without link syntax follow the same rule.
constexpr LinkCase kLinks[] = {
    {"absolute", "[a](https://e.com/x)", true},
    {"scheme_relative", "[a](//cdn.e.com/x)", true},
    {"mailto", "[a](mailto:me@e.com)", true},
    {"bare_file_name", "[a](page.html)", true},
    {"site_path", "[a](/writing/x)", false},
    {"fragment", "[a](#part)", false},
    {"dot_slash", "[a](./x)", false},
    {"dot_dot_slash", "[a](../x)", false},
    {"empty", "[a]()", false},
    {"reference", "[a][r]\n\n[r]: https://e.com", true},
    {"bare_url", "see https://e.com now", true},
    {"bare_www", "see www.e.com now", true},
    {"angle_autolink", "<https://e.com>", true},
};
// The parameter type differs from that of the feature tables, but the generic lambda works for
// both, as it needs only a name member.
INSTANTIATE_TEST_SUITE_P(Links, MarkdownLinkTarget, testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownAutolink, BareAddressBecomesLink) {
  EXPECT_EQ(MdToHTML("see www.e.com and https://e.com/a."),
            "<p>see <a href=\"http://www.e.com\" target=\"_blank\">www.e.com</a> and "
            "<a href=\"https://e.com/a\" target=\"_blank\">https://e.com/a</a>.</p>\n");
}

// No blocks means no output at all, not an empty paragraph or a lone line break.
TEST(MarkdownEmpty, EmptyInputGivesEmptyFragment) { EXPECT_EQ(MdToHTML(""), ""); }

}  // namespace
}  // namespace helpers
