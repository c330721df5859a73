/*
 * Checks that a byte limit read from the environment falls back only when the variable is unset or
 * empty. A value that is present but malformed is an error and does not fall back.
 */
#include "env/byte_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace {

// This is 67108864 bytes, a number that none of the set values equals, so a fallback cannot be
// mistaken for a parsed value.
constexpr std::size_t kFallback = 64u << 20;

TEST(ByteLimitFromEnvTest, ReadsAPositiveByteCountOrFallsBack) {
  struct Case {
    std::optional<std::string> value;  // nullopt: unset
    std::size_t want;
  };
  for (const Case& c :
       {Case{std::nullopt, kFallback}, Case{"", kFallback}, Case{"1", 1}, Case{"1048576", 1048576}}) {
    testing_support::ScopedEnv env;
    if (c.value) {
      env.Set("BRISEL_T_LIMIT", *c.value);
    } else {
      env.Unset("BRISEL_T_LIMIT");
    }
    helpers::Result<std::size_t> r = env::ByteLimitFromEnv("BRISEL_T_LIMIT", kFallback);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value, c.want) << c.value.value_or("(unset)");
  }
}

TEST(ByteLimitFromEnvTest, RefusesWhatIsNotAPositiveByteCount) {
  // Blanks and unit suffixes are refused rather than trimmed or interpreted, and the last value
  // does not fit in 64 bits.
  for (const std::string value : {"0", "-1", "64M", " 5", "5 ", "1e6", "99999999999999999999999"}) {
    testing_support::ScopedEnv env;
    env.Set("BRISEL_T_LIMIT", value);
    helpers::Result<std::size_t> r = env::ByteLimitFromEnv("BRISEL_T_LIMIT", kFallback);
    EXPECT_EQ(r.err.message(), "invalid BRISEL_T_LIMIT \"" + value + "\": want a positive number of bytes");
  }
}

}  // namespace
