/*
 * Checks how LoginThrottle counts failures per address and turns them into locks. Attempt returns
 * nullopt when the login may go ahead and otherwise the seconds to wait; an attempt that goes
 * ahead counts as a failure unless Succeeded follows. The fixture drives the clock by hand, so
 * locks run out without sleeping. Separate tests cover how addresses fold into keys, which ones
 * are dropped at capacity, and parallel callers.
 */
#include "helpers/auth/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace helpers {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr const char* kAddress = "192.0.2.7";

// A throttle whose clock only moves when the test says so.
class LoginThrottleTest : public ::testing::Test {
 protected:
  void Advance(std::chrono::nanoseconds d) { now_ += d; }

  // `n` attempts from `address` that all go ahead.
  void FailTimes(int n, const std::string& address = kAddress) {
    // A failed ASSERT leaves only this helper, so the calling test still runs on.
    for (int i = 0; i < n; ++i) ASSERT_EQ(throttle_.Attempt(address), std::nullopt) << "attempt " << i + 1;
  }

  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  LoginThrottle throttle_{[this] { return now_; }};
};

// The sixth attempt is the first one refused. The refused attempt at 59.5 s does not prolong the
// lock: half a second later it is over.
TEST_F(LoginThrottleTest, FiveFailuresInAMinuteLockTheAddressForAMinute) {
  FailTimes(LoginThrottle::kFreeFailures);
  EXPECT_EQ(throttle_.Attempt(kAddress), seconds(60));
  Advance(seconds(59) + std::chrono::milliseconds(500));
  EXPECT_EQ(throttle_.Attempt(kAddress), seconds(1)) << "the wait is rounded up, never 0";
  Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(throttle_.Attempt(kAddress), std::nullopt) << "the lock is over";
}

// Attempts fall at 0, 16, 32 and 48 s, and the one at 64 s is outside the minute, so no window
// collects the five failures a lock needs.
TEST_F(LoginThrottleTest, FailuresSpreadOverMoreThanAMinuteDoNotLock) {
  for (int i = 0; i < 3 * LoginThrottle::kFreeFailures; ++i) {
    ASSERT_EQ(throttle_.Attempt(kAddress), std::nullopt) << "attempt " << i + 1;
    Advance(seconds(16));  // four failures per window: the fifth starts the next one
  }
}

// The first pass reads the initial 60 s lock. After that each single failure locks again for twice
// as long, until 1920 * 2 = 3840 is cut to 3600.
TEST_F(LoginThrottleTest, EachFailureAfterALockDoublesTheNextLockUpToAnHour) {
  FailTimes(LoginThrottle::kFreeFailures);
  const int expected[] = {120, 240, 480, 960, 1920, 3600, 3600};
  for (int want : expected) {
    // The clock has not moved since the lock was set, so the wait returned is its full length and
    // advancing by it ends the lock exactly.
    const std::optional<seconds> locked = throttle_.Attempt(kAddress);
    ASSERT_TRUE(locked.has_value());
    Advance(*locked);
    ASSERT_EQ(throttle_.Attempt(kAddress), std::nullopt) << "one attempt between locks";
    EXPECT_EQ(throttle_.Attempt(kAddress), seconds(want));
  }
}

// Four failures before the success and five after it all go ahead; without the reset the second of
// the later ones would already be refused.
TEST_F(LoginThrottleTest, SuccessForgetsTheAddress) {
  FailTimes(LoginThrottle::kFreeFailures - 1);
  throttle_.Succeeded(kAddress);
  EXPECT_EQ(throttle_.size(), 0u);
  FailTimes(LoginThrottle::kFreeFailures - 1);
  EXPECT_EQ(throttle_.Attempt(kAddress), std::nullopt) << "the count started again";
  EXPECT_TRUE(throttle_.Attempt(kAddress).has_value());
}

TEST_F(LoginThrottleTest, ADayWithoutFailuresForgetsEarlierLocks) {
  FailTimes(LoginThrottle::kFreeFailures);
  Advance(seconds(60));
  FailTimes(1);  // locks again, for 120 s
  // Steps over the 120 s lock and then the whole quiet period. Had the earlier locks been
  // remembered, the next failure would have locked at once.
  Advance(seconds(120) + LoginThrottle::kForgetAfter);
  FailTimes(LoginThrottle::kFreeFailures - 1);
  EXPECT_EQ(throttle_.Attempt(kAddress), std::nullopt);
  EXPECT_EQ(throttle_.Attempt(kAddress), seconds(60)) << "back to the first lock's length";
}

// The empty string is an address like the others here, with a count of its own.
TEST_F(LoginThrottleTest, OtherAddressesAreUnaffected) {
  FailTimes(LoginThrottle::kFreeFailures);
  ASSERT_TRUE(throttle_.Attempt(kAddress).has_value());
  for (const char* other : {"192.0.2.8", "2001:db8::1", ""}) {
    EXPECT_EQ(throttle_.Attempt(other), std::nullopt) << other;
  }
}

// The first four groups form the key, so a client that changes the rest of its address gains no
// extra attempts: five hosts use up the allowance of a sixth.
TEST_F(LoginThrottleTest, AnIpv6NetworkCountsAsOneAddress) {
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    ASSERT_EQ(throttle_.Attempt("2001:db8:1:2::" + std::to_string(i + 1)), std::nullopt);
  }
  EXPECT_TRUE(throttle_.Attempt("2001:db8:1:2:ffff::9").has_value());
  EXPECT_EQ(throttle_.Attempt("2001:db8:1:3::1"), std::nullopt) << "the next /64 is another client";
}

// An IPv4 address mapped into IPv6 shares its key with the plain form, so switching notation does
// not reset a count. Brackets and letter case are dropped, and text that is not an address is its
// own key.
TEST(LoginThrottleKey, FoldsAddressesAsDocumented) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"[2001:db8:1:2:3:4:5:6]", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginThrottle::AddressKey(c.address), c.key) << c.address;
}

TEST(LoginThrottleCapacity, RemembersAtMostCapacityAddressesDroppingTheOldest) {
  TimePoint now{};
  LoginThrottle throttle([&] { return now; }, 3);
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
    ASSERT_EQ(throttle.Attempt("10.0.0.1"), std::nullopt);
  ASSERT_TRUE(throttle.Attempt("10.0.0.1").has_value());
  for (const char* other : {"10.0.0.2", "10.0.0.3"}) ASSERT_EQ(throttle.Attempt(other), std::nullopt);
  EXPECT_EQ(throttle.size(), 3u);
  // A refused attempt counts as recent too, so 10.0.0.2 is the oldest now.
  ASSERT_TRUE(throttle.Attempt("10.0.0.1").has_value());
  // The table is full with three addresses, so this fourth one pushes out 10.0.0.2.
  ASSERT_EQ(throttle.Attempt("10.0.0.4"), std::nullopt);
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_TRUE(throttle.Attempt("10.0.0.1").has_value()) << "the locked address was kept";
}

// The 400 attempts must admit exactly kFreeFailures. That holds only if testing the count and
// raising it are one step; otherwise two threads could both pass on the same count.
TEST(LoginThrottleConcurrency, ParallelAttemptsGetNoMoreThanTheFreeFailures) {
  LoginThrottle throttle;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!throttle.Attempt(kAddress)) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), LoginThrottle::kFreeFailures);
}

}  // namespace
}  // namespace helpers
