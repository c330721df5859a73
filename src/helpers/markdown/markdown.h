// MdToHTML: a post's Markdown body to an HTML fragment.
//
// md4c parses; our renderer writes HTML with heading ids, typography,
// fractions, definition lists and target="_blank" on non-relative links.
// An image whose address `pictures` knows (a stored picture) gets a srcset
// of its files, sizes, its width and height, decoding="async" and, after
// the document's first such picture, loading="lazy"; other images stay as
// written. Holds no state between calls; safe from many threads at once
// when `pictures` is. Cannot fail: every input gives some HTML.
#pragma once

#include <string>
#include <string_view>

#include "helpers/markdown/markdown_pictures.h"

namespace helpers {

std::string MdToHTML(std::string_view markdown, const PictureLookup& pictures = {});

}  // namespace helpers
