/*
 * Draws 200 identifiers, matches each against the canonical UUID pattern and collects them in a
 * set, whose final size shows that none repeated.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "helpers/records/identifier.h"

namespace {

TEST(NewIdentifier, IsCanonicalLowercaseVersion4Uuid) {
  // The fixed 4 is the UUID version; 8, 9, a or b carries the variant bits.
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    helpers::Result<helpers::Identifier> id = helpers::newIdentifier();
    ASSERT_TRUE(id.ok()) << id.err.message();
    ASSERT_EQ(id.value.str().size(), 36u);
    EXPECT_TRUE(std::regex_match(id.value.str(), canonical)) << id.value.str();
    seen.insert(id.value.str());
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
