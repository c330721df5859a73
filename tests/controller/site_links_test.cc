/*
 * Runs IsSitePath and CheckSitePath over the same links, so the plain yes-or-no answer and the one
 * with an error message must agree. Accepted links start with a single slash and hold no backslash
 * or control byte; spaces and non-ASCII bytes are allowed.
 */
#include "controller/site_links.h"

#include <gtest/gtest.h>

#include <string>

namespace controller {
namespace {

TEST(SiteLinks, OnlyPathsOfThisSiteAreSitePaths) {
  const struct {
    // This is a std::string because the row with "/\0x" must keep its NUL byte, where a C string
    // would end after the slash.
    std::string link;
    bool site;
  } cases[] = {
      {"/", true},
      {"/blog", true},
      {"/admin/posts/all", true},
      {"/writing/a b?x=1#top", true},
      {"/caf\xc3\xa9", true},
      {"", false},
      {"blog", false},
      {"//evil.example/x", false},
      {"/\\evil.example", false},
      {"/a\\b", false},
      {"/\t/evil.example", false},
      {"/\n/evil.example", false},
      {std::string("/\0x", 3), false},
      {"/x\x7f", false},
      {"https://evil.example/", false},
      {"javascript:alert(1)", false},
      {" /blog", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSitePath(c.link), c.site) << c.link;
    EXPECT_EQ(CheckSitePath(c.link).ok(), c.site) << c.link;
  }
  EXPECT_EQ(CheckSitePath("//evil").message(),
            "link \"//evil\" is not a path on this site: it must start with a single \"/\", such as /blog");
}

}  // namespace
}  // namespace controller
