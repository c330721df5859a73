/*
 * Checks path helpers that work on the text alone; none of the paths here has to exist.
 */
#include "helpers/base/paths.h"

#include <gtest/gtest.h>

namespace helpers {
namespace {

// ".." removes the element before it. With nothing left to remove it is kept in a relative path
// and dropped at the root, so "/" with "../etc" gives "/etc". Empty parts are skipped, and
// all-empty input gives "" rather than ".".
TEST(JoinPath, CleansLexically) {
  struct Case {
    std::initializer_list<std::string_view> in;
    std::string want;
  };
  const Case cases[] = {
      {{"", "html", "home.html"}, "html/home.html"},
      {{"/srv/site/", "cdn/custom.css"}, "/srv/site/cdn/custom.css"},
      {{"root", "cdn/../html/home.html"}, "root/html/home.html"},
      {{"cdn", ".."}, "."},
      {{"cdn", "../.."}, ".."},
      {{"/", "../etc"}, "/etc"},
      {{"a//b", "./c/"}, "a/b/c"},
      {{"images/", "0f"}, "images/0f"},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.in), c.want);
}

TEST(BaseName, IsTheLastPathElement) {
  const struct {
    std::string_view path;
    std::string want;
  } cases[] = {
      {"icons/nav/home.png", "home.png"},
      {"/abs/x.png", "x.png"},
      {"home.png", "home.png"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.path), c.want) << c.path;
}

// "..." is an ordinary name. A NUL is refused because system calls would see just the part before
// it.
TEST(IsPlainFileName, RefusesTraversal) {
  EXPECT_TRUE(IsPlainFileName("custom.css"));
  EXPECT_TRUE(IsPlainFileName("..."));
  const std::string_view bads[] = {"", ".", "..", "a/b", "../x", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

}  // namespace
}  // namespace helpers
