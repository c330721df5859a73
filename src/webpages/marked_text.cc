/*
 * Scans the text once for the nearest open or close sequence, escapes what lies before it and
 * writes a tag only when `marking` changes.
 */
#include "webpages/marked_text.h"

#include <algorithm>

#include "helpers/base/html.h"

namespace webpages {

std::string MarkedTextHtml(std::string_view text, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(text.size() + 32);
  bool marking = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // An empty sequence is never searched for: it would match at `i` itself and the loop would not
    // advance.
    const std::size_t next_open = open.empty() ? std::string_view::npos : text.find(open, i);
    const std::size_t next_close = close.empty() ? std::string_view::npos : text.find(close, i);
    const std::size_t next = std::min(next_open, next_close);
    helpers::AppendHtmlEscaped(out,
                               text.substr(i, next == std::string_view::npos ? text.size() - i : next - i));
    if (next == std::string_view::npos) break;
    const bool is_open = next == next_open;
    // With "[" and "]", "a[b[c]d" gives "a<mark>bc</mark>d": the second "[" finds `marking`
    // already set and writes nothing.
    if (is_open && !marking) out += "<mark>";
    if (!is_open && marking) out += "</mark>";
    marking = is_open;
    i = next + (is_open ? open.size() : close.size());
  }
  if (marking) out += "</mark>";
  return out;
}

}  // namespace webpages
