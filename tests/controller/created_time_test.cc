#include "controller/created_time.h"

#include <gtest/gtest.h>

namespace controller {
namespace {

using namespace std::chrono;

TEST(CreatedTimeTest, FractionWithoutTrailingZerosOrNoneAtAll) {
  // 2024-06-01 09:05:03 UTC
  const sys_seconds base = sys_days{year{2024} / June / 1} + hours{9} + minutes{5} + seconds{3};
  const struct {
    nanoseconds fraction;
    const char* want;
  } cases[] = {
      {nanoseconds{0}, "2024-06-01 09:05:03 +0000 UTC"},
      {nanoseconds{123'400'000}, "2024-06-01 09:05:03.1234 +0000 UTC"},
      {nanoseconds{1}, "2024-06-01 09:05:03.000000001 +0000 UTC"},
      {nanoseconds{999'999'999}, "2024-06-01 09:05:03.999999999 +0000 UTC"},
      {nanoseconds{500'000'000}, "2024-06-01 09:05:03.5 +0000 UTC"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    EXPECT_EQ(FormatCreatedUtc(time_point_cast<system_clock::duration>(base + tc.fraction)), tc.want);
  }
}

TEST(CreatedTimeTest, TwentyFourHourClockAndPaddedFields) {
  const sys_seconds t = sys_days{year{1999} / December / 31} + hours{23} + minutes{0} + seconds{9};
  EXPECT_EQ(FormatCreatedUtc(t), "1999-12-31 23:00:09 +0000 UTC");
}

}  // namespace
}  // namespace controller
