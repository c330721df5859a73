// PlainExcerpt: the opening words of rendered HTML as plain text, for a
// page's description.
//
// Drops tags (and the content of script and style elements), decodes the
// character references that the Markdown renderer writes (&amp; &lt; &gt;
// &quot; &#39; and numeric ones), folds runs of white space to one space,
// and cuts the text at a word boundary to at most `max_bytes` bytes plus
// "…", never inside a UTF-8 sequence. A pure function of its input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace controller {

std::string PlainExcerpt(std::string_view html, std::size_t max_bytes = 160);

}  // namespace controller
