/*
 * Turns two environment variables and a query string into checked listing settings and page
 * numbers. ListingPage does the parsing, and ListingPageKey builds on its result, so ?page=2 and
 * ?page=002 share the key "2". Bad input comes back as an error rather than falling back to a
 * default.
 */
#include "controller/listing_pages.h"

#include "helpers/base/ascii.h"
#include "helpers/base/environment.h"
#include "http/message/form.h"

namespace controller {
namespace {

// More digits than this (after leading zeros) name no page any listing has.
constexpr std::size_t kMaxPageDigits = 18;

}  // namespace

helpers::Result<ListingSettings> ListingSettingsFromEnv() {
  ListingSettings out;
  const std::string_view order = helpers::EnvOrEmpty("LISTING_ORDER");
  if (order == "newest") {
    out.newest_first = true;
  } else if (!order.empty() && order != "oldest") {
    return helpers::Error::Msg("LISTING_ORDER: \"" + std::string(order) + "\" is neither oldest nor newest");
  }
  const std::string_view size = helpers::EnvOrEmpty("LISTING_PAGE_SIZE");
  if (!size.empty()) {
    // The digit check refuses signs and spaces, and the six-digit cap keeps std::stoul below from
    // throwing on an overlarge number.
    const bool digits = size.size() <= 6 && size.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits) {
      return helpers::Error::Msg("LISTING_PAGE_SIZE: \"" + std::string(size) +
                                 "\" is not a number of posts from 0 (no paging) to 999999");
    }
    out.page_size = std::stoul(std::string(size));
  }
  return out;
}

helpers::Result<std::uint64_t> ListingPage(std::string_view query) {
  if (query.empty()) return std::uint64_t{1};
  helpers::Result<http::FormFields> fields = http::ParseUrlEncoded(query);
  if (!fields.ok()) return fields.err;
  const std::optional<std::string_view> page = http::FirstValue(fields.value, "page");
  if (!page) return std::uint64_t{1};
  const helpers::Error bad = helpers::Error::Msg("?page= must be a positive whole number, such as ?page=2");
  if (page->empty() || page->find_first_not_of("0123456789") != std::string_view::npos) return bad;
  // "007" becomes "7". For "000" the search gives npos, which min clamps to 3, so substr returns
  // an empty view instead of throwing.
  const std::string_view digits = page->substr(std::min(page->find_first_not_of('0'), page->size()));
  if (digits.empty()) return bad;  // zero
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop below can't overflow.
  if (digits.size() > kMaxPageDigits) return kPastEveryPage;
  std::uint64_t n = 0;
  for (const char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

std::string ListingPageKey(const http::Request& req) {
  helpers::Result<std::uint64_t> page = ListingPage(req.query);
  return page.ok() ? std::to_string(page.value) : std::string("bad");
}

}  // namespace controller
