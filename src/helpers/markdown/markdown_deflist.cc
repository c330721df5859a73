/*
 * Tests the whole paragraph before changing anything, so a refusal leaves the output as it was.
 * The list is then built in a separate string, because its pieces are views into the output, and
 * finally replaces the paragraph's text.
 */
#include "helpers/markdown/markdown_deflist.h"

#include <string_view>

namespace helpers::md {
namespace {

constexpr std::string_view kMarker = ": ";
constexpr std::string_view kParagraphOpen = "<p>";

}  // namespace

bool RewriteAsDefinitionList(std::string& out, const RenderedParagraph& paragraph) {
  if (paragraph.lines.empty()) return false;
  const std::string_view text(out);
  const std::size_t term_begin = paragraph.start + kParagraphOpen.size();
  const std::size_t term_end = paragraph.lines.front() - 1;  // before the line's '\n'
  if (term_end <= term_begin || text.substr(term_begin).starts_with(kMarker)) return false;
  for (std::size_t line : paragraph.lines) {
    if (text.compare(line, kMarker.size(), kMarker) != 0) return false;
  }

  std::string list;
  list.reserve(text.size() - paragraph.start + 32);
  if (!paragraph.joins_list) list += "<dl>\n";
  list += "<dt>";
  list.append(text.substr(term_begin, term_end - term_begin));
  list += "</dt>\n";
  for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
    std::size_t begin = paragraph.lines[i] + kMarker.size();
    // The last definition runs to the end of the output. With "<p>T\n: a\n: b" at offset 0, lines
    // are 5 and 9, giving "a" at 7 and "b" at 11.
    const std::size_t end = i + 1 < paragraph.lines.size() ? paragraph.lines[i + 1] - 1 : text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    list += "<dd>";
    list.append(text.substr(begin, end - begin));
    list += "</dd>\n";
  }
  list += kDefinitionListEnd;

  std::size_t cut = paragraph.start;
  // Also cuts the previous list's closing tag, so the new terms continue that list.
  if (paragraph.joins_list) cut -= std::string_view(kDefinitionListEnd).size();
  out.resize(cut);
  out += list;
  return true;
}

}  // namespace helpers::md
