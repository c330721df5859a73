// The categories whose posts the public reads on their own: the feed's
// entries, the sitemap's pages and what a search finds. "homepage" and
// "configuration" posts are parts of pages, never results.
#pragma once

#include <array>
#include <string_view>

namespace controller {

inline constexpr std::array<std::string_view, 3> kPublicCategories = {"blog", "creative", "technical"};

}  // namespace controller
