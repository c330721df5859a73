// The md4c parser flags of the site's Markdown dialect, shared by every
// renderer so that they agree on what is syntax. Our renderers add what
// md4c lacks (heading ids, definition lists) on top of these.
#pragma once

#include <md4c.h>

namespace helpers::md {

inline constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH |
                                         MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS |
                                         MD_FLAG_LATEXMATHSPANS;

}  // namespace helpers::md
