// MdToHTML: a post's Markdown body to an HTML fragment.
//
// md4c parses; our renderer writes HTML with heading ids, typography,
// fractions, definition lists and target="_blank" on non-relative links.
// Holds no state between calls; safe from many threads at once. Cannot
// fail: every input gives some HTML.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

std::string MdToHTML(std::string_view markdown);

}  // namespace helpers
