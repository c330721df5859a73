/*
 * Checks how a listing's page number is read from the query string, how the matching key is
 * formed, and how the listing settings are read from two environment variables. ListingPage and
 * ListingPageKey run over the same queries, so the two must agree on which ones are refused. The
 * settings test changes the process environment row by row and clears both variables at the end.
 */
#include "controller/listing_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace controller {
namespace {

// Zero can mark a refusal because page 0 is itself refused. The first page parameter wins, so
// "x=1&page=3&page=9" gives 3. Leading zeros are dropped, so "page=002" and "page=2" share the key
// "2". A number too large for 64 bits is not refused but becomes kPastEveryPage, while "%2B1"
// decodes to "+1" and is refused.
TEST(ListingPageTest, ReadsThePageOrRefusesIt) {
  struct Case {
    const char* query;
    std::uint64_t page;  // 0: refused
    const char* key;
  };
  // clang-format off
  const Case cases[] = {
      {"",                    1,              "1"},
      {"page=1",              1,              "1"},
      {"page=2",              2,              "2"},
      {"page=002",            2,              "2"},
      {"x=1&page=3&page=9",   3,              "3"},
      {"other=1",             1,              "1"},
      {"page=99999999999999999999999", kPastEveryPage, "18446744073709551615"},
      {"page=",               0,              "bad"},
      {"page=0",              0,              "bad"},
      {"page=000",            0,              "bad"},
      {"page=-1",             0,              "bad"},
      {"page=%2B1",           0,              "bad"},
      {"page=1.5",            0,              "bad"},
      {"page=two",            0,              "bad"},
      {"page=%zz",            0,              "bad"},
  };
  // clang-format on
  for (const Case& c : cases) {
    helpers::Result<std::uint64_t> page = ListingPage(c.query);
    if (c.page == 0) {
      EXPECT_FALSE(page.ok()) << c.query;
    } else {
      ASSERT_TRUE(page.ok()) << c.query << ": " << page.err.message();
      EXPECT_EQ(page.value, c.page) << c.query;
    }
    http::Request req;
    req.query = c.query;
    // Refused queries share the one key "bad", whatever their text.
    EXPECT_EQ(ListingPageKey(req), c.key) << c.query;
  }
}

// An empty variable counts as the default: stored order and page size 0. In rows with ok false the
// last two columns are not read.
TEST(ListingPageTest, SettingsComeFromTheEnvironment) {
  struct Case {
    const char* order;
    const char* size;
    bool ok;
    bool newest_first;
    std::size_t page_size;
  };
  // clang-format off
  const Case cases[] = {
      {"",       "",     true,  false, 0},
      {"oldest", "0",    true,  false, 0},
      {"newest", "10",   true,  true,  10},
      {"Newest", "",     false, false, 0},
      {"",       "-1",   false, false, 0},
      {"",       "ten",  false, false, 0},
      {"",       "9999999", false, false, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    ::setenv("LISTING_ORDER", c.order, 1);
    ::setenv("LISTING_PAGE_SIZE", c.size, 1);
    helpers::Result<ListingSettings> got = ListingSettingsFromEnv();
    EXPECT_EQ(got.ok(), c.ok) << c.order << " " << c.size;
    if (got.ok()) {
      EXPECT_EQ(got.value.newest_first, c.newest_first) << c.order;
      EXPECT_EQ(got.value.page_size, c.page_size) << c.size;
    } else {
      // The message must name the variable at fault. That is the size if only the size is filled
      // in, as in "" with "-1", and otherwise the order, as in "Newest" with "".
      EXPECT_NE(got.err.message().find(c.size[0] != '\0' && c.order[0] == '\0' ? "LISTING_PAGE_SIZE"
                                                                               : "LISTING_ORDER"),
                std::string::npos)
          << got.err.message();
    }
  }
  ::unsetenv("LISTING_ORDER");
  ::unsetenv("LISTING_PAGE_SIZE");
}

}  // namespace
}  // namespace controller
