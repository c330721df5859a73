#include <gtest/gtest.h>

#include <string>

#include "http/message/form.h"

namespace http {
namespace {

TEST(CanonicalPath, OneSpellingPerPath) {
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"/api/v1/cdn/mdb.min.css", "/api/v1/cdn/mdb.min.css"},
      {"/api/v1/cdn/%6ddb.min.css", "/api/v1/cdn/mdb.min.css"},
      {"/api/v1/cdn/%6D%64%62%2E%6d%69%6e%2e%63%73%73", "/api/v1/cdn/mdb.min.css"},
      {"/%61%5a%30%2d%5f%7e", "/aZ0-_~"},
      // Escapes that mean something else stay escapes, in one case.
      {"/a%2fb", "/a%2Fb"},
      {"/a%2Fb", "/a%2Fb"},
      {"/a%20b%3f%25", "/a%20b%3F%25"},
      {"/%c3%a9", "/%C3%A9"},
      // Malformed escapes are left as they are.
      {"/a%", "/a%"},
      {"/a%6", "/a%6"},
      {"/a%zz", "/a%zz"},
      {"/%%61", "/%a"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CanonicalPath(c.path), c.want);
    EXPECT_EQ(CanonicalPath(CanonicalPath(c.path)), CanonicalPath(c.path)) << "settled after one pass";
  }
}

}  // namespace
}  // namespace http
