// The rule that decides which links of a post open in a new tab. (Escaping
// and URL encoding are helpers/base/html.h.)
//
// Pure function; thread-safe.
#pragma once

#include <string_view>

namespace helpers::md {

// Relative destinations stay in the page: empty, "#...", "/..." but not
// "//...", "./..." and "../...". Every other link opens in a new tab.
bool IsRelativeUrl(std::string_view url);

}  // namespace helpers::md
