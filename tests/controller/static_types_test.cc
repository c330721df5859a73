#include "controller/static_types.h"

#include <gtest/gtest.h>

namespace controller {
namespace {

TEST(StaticTypesTest, ExtensionTable) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"custom.css", "text/css"},
      {"htmx.min.js", "text/javascript"},
      {"bootstrap.min.css.map", "application/json"},
      {"data.json", "application/json"},
      {"menu.png", "image/png"},
      {"CUSTOM.CSS", "text"},  // case-sensitive
      {"icon.svg", "text"},    // outside the table
      {"page.html", "text"},
      {"css", "text/css"},  // a name without "." is its own extension
      {"js", "text/javascript"},
      {"custom.", "text"},  // empty extension
      {"README", "text"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(StaticContentType(tc.name), tc.type) << tc.name;
  }
}

}  // namespace
}  // namespace controller
