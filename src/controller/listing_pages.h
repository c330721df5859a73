// Listing pages: in which order the listings show their posts, how many on
// one page, and which page a request asks for.
//
// LISTING_ORDER is "oldest" (the default: oldest first, the order in which
// posts were added) or "newest"; LISTING_PAGE_SIZE is 0 (the default: the
// whole listing on one page) or the number of posts on a page. A request
// asks for a page with ?page=N, N a positive whole number; no ?page= is
// page 1.
//
// Pure functions (the environment is read once, at start-up); thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "http/message/message.h"

namespace controller {

struct ListingSettings {
  bool newest_first = false;
  std::size_t page_size = 0;  // 0: every post on one page
};

// From LISTING_ORDER and LISTING_PAGE_SIZE; an error naming the variable
// for a value that is neither empty nor one of the above.
helpers::Result<ListingSettings> ListingSettingsFromEnv();

// A page number beyond every listing: what ?page= says when it names a
// number too large to hold.
inline constexpr std::uint64_t kPastEveryPage = UINT64_MAX;

// The page that the query asks for: 1 without ?page=, the number (leading
// zeros allowed) otherwise. The first ?page= counts; other parameters are
// ignored. An empty value, a sign, anything but digits, or 0 is an error.
helpers::Result<std::uint64_t> ListingPage(std::string_view query);

// What tells the pages of one listing apart in the answer cache: the page
// number in its one spelling, or "bad" for every refused ?page=.
std::string ListingPageKey(const http::Request& req);

}  // namespace controller
