// MarkedTextHtml: plain text with marked stretches, as HTML.
//
// `text` is plain text in which `open` and `close` (two sequences that the
// text itself does not otherwise hold, such as the store's match marks)
// surround the stretches to show marked. Every other byte is HTML-escaped,
// so markup in the text shows as text; each stretch becomes <mark>...</mark>.
// The marks are balanced whatever the input: a close without an open is
// dropped, an open inside a mark is dropped, and a mark still open at the
// end is closed. Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace webpages {

std::string MarkedTextHtml(std::string_view text, std::string_view open, std::string_view close);

}  // namespace webpages
