#include "helpers/markdown/markdown_excerpt.h"

#include <algorithm>

#include "helpers/base/utf8.h"
#include "helpers/markdown/markdown_plain.h"

namespace helpers {
namespace {

constexpr std::string_view kEllipsis = " ...";

// How far past the sample's cut the excerpt looks for the end of a block.
constexpr std::size_t kBlockReach = 4096;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One character: a well-formed UTF-8 sequence or a single stray byte.
std::size_t charLength(std::string_view text) {
  const std::size_t n = Utf8SequenceLength(text);
  return n == 0 ? 1 : n;
}

std::size_t countChars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += charLength(text.substr(at))) ++count;
  return count;
}

// The end of the block that holds offset `cut`: the start of the first
// blank line after it, or, if none comes within reach, the last line break
// within reach.
std::size_t blockEnd(std::string_view body, std::size_t cut) {
  const std::size_t limit = std::min(body.size(), cut + kBlockReach);
  std::size_t line_end = body.find('\n', cut);
  while (line_end != std::string_view::npos && line_end < limit) {
    const std::size_t line = line_end + 1;
    line_end = body.find('\n', line);
    const std::size_t end = line_end == std::string_view::npos ? body.size() : line_end;
    bool blank = true;
    for (std::size_t i = line; i < end && blank; ++i) blank = isSpace(body[i]);
    if (blank) return line;
  }
  if (limit == body.size()) return body.size();
  const std::size_t last_break = body.rfind('\n', limit);
  return last_break != std::string_view::npos && last_break >= cut ? last_break : limit;
}

// At most `chars` characters of text, ending at a word boundary when one
// lies in the last quarter.
std::string_view shorten(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars && at < text.size(); ++n) at += charLength(text.substr(at));
  if (at >= text.size()) return text;
  if (text[at] == ' ') return text.substr(0, at);
  const std::size_t space = text.rfind(' ', at);
  if (space != std::string_view::npos && space >= at - at / 4) return text.substr(0, space);
  return text.substr(0, at);
}

}  // namespace

std::string CollapseWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (const char c : text) {
    if (isSpace(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

std::string PlainExcerpt(std::string_view body, std::string_view sample) {
  if (!sample.ends_with(kEllipsis)) return CollapseWhitespace(MdToPlainText(sample));
  const std::string_view covered = sample.substr(0, sample.size() - kEllipsis.size());
  if (!body.starts_with(covered)) return CollapseWhitespace(MdToPlainText(sample));
  if (covered.size() == body.size()) return CollapseWhitespace(MdToPlainText(body));

  const std::size_t end = blockEnd(body, covered.size());
  const std::string text = CollapseWhitespace(MdToPlainText(body.substr(0, end)));
  std::string excerpt(shorten(text, countChars(covered)));
  while (!excerpt.empty() && excerpt.back() == ' ') excerpt.pop_back();
  excerpt += kEllipsis;
  return excerpt;
}

}  // namespace helpers
