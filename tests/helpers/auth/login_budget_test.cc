// The budget of password checks that all addresses share, and what it
// leaves to newcomers, known addresses and live sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "helpers/auth/login_throttle.h"

namespace helpers {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

std::string address(int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// Check both asks and spends: an attempt that goes ahead uses up budget and counts as a failure
// until Succeeded is called. Tests therefore pick fresh index ranges when they need addresses
// without a record.
class LoginBudgetTest : public ::testing::Test {
 protected:
  // Attempts from `count` new addresses, one each; how many went ahead.
  int FromNewAddresses(int count, int first = 0) {
    int checked = 0;
    for (int i = first; i < first + count; ++i) checked += throttle_.Check(address(i)).wait ? 0 : 1;
    return checked;
  }

  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  LoginThrottle throttle_{[this] { return now_; },
                          LoginThrottle::kDefaultCapacity,
                          {.per_second = 20, .burst = 20, .reserve = 5}};
};

// At 20 a second the next check is due after 50 ms, but waits are whole seconds, so the refusal
// says 1. In the loop each 100 ms step refills 2 checks, and 100 steps make 200.
TEST_F(LoginBudgetTest, ManyAddressesTogetherGetTheBudgetAndNoMore) {
  EXPECT_EQ(FromNewAddresses(300), 20) << "the burst";
  const LoginThrottle::Verdict refused = throttle_.Check(address(300));
  ASSERT_TRUE(refused.wait.has_value());
  EXPECT_TRUE(refused.busy);
  EXPECT_EQ(*refused.wait, seconds(1));
  int checked = 0;
  for (int tick = 0; tick < 100; ++tick) {  // ten seconds of 300 addresses trying
    now_ += milliseconds(100);
    checked += FromNewAddresses(300, 1000 + tick * 300);
  }
  EXPECT_EQ(checked, 200) << "20 a second";
}

// The first round takes the budget from 20 to 10. Repeat guesses may then take it down to the
// reserve of 5, so five of the second round pass, and 10 + 5 = 15.
TEST_F(LoginBudgetTest, AddressesThatKeepGuessingLeaveTheReserveToNewcomers) {
  // Ten addresses guess as fast as they can for a second, then again.
  int guesses = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 10; ++i) guesses += throttle_.Check(address(i)).wait ? 0 : 1;
  }
  EXPECT_EQ(guesses, 15) << "ten first checks, then only down to the reserve";
  EXPECT_FALSE(throttle_.Check("192.0.2.50").wait.has_value()) << "a newcomer still gets a check";
  now_ += seconds(1);
  EXPECT_FALSE(throttle_.Check(address(0)).wait.has_value()) << "the budget refills";
}

// The ten busy refusals are more than kFreeFailures; had they counted, the address would already
// be locked when the budget is back.
TEST_F(LoginBudgetTest, BusyRefusalsDontCountAsFailures) {
  FromNewAddresses(20);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(throttle_.Check("192.0.2.9").busy);
  now_ += seconds(2);
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    now_ += milliseconds(400);
    ASSERT_FALSE(throttle_.Check("192.0.2.9").wait.has_value()) << "attempt " << i + 1;
  }
  const LoginThrottle::Verdict locked = throttle_.Check("192.0.2.9");
  EXPECT_EQ(locked.wait, seconds(60));
  // busy marks the shared budget as the cause; a lock earned by the address's own failures leaves
  // it false.
  EXPECT_FALSE(locked.busy);
}

TEST_F(LoginBudgetTest, KnownAddressesAndSessionsPassASpentBudget) {
  ASSERT_FALSE(throttle_.Check("192.0.2.1").wait.has_value());
  throttle_.Succeeded("192.0.2.1");
  FromNewAddresses(40);
  ASSERT_TRUE(throttle_.Check("192.0.2.2").busy);
  EXPECT_FALSE(throttle_.Check("192.0.2.1").wait.has_value()) << "logged in from here before";
  // The same address was refused as busy just above; the session alone lets it through.
  EXPECT_FALSE(throttle_.Check("192.0.2.2", /*has_session=*/true).wait.has_value());
  // Their failures still count.
  for (int i = 1; i < LoginThrottle::kFreeFailures; ++i) throttle_.Check("192.0.2.1");
  // The check after Succeeded was the first new failure and the loop added the others up to
  // kFreeFailures, so this attempt meets the lock.
  EXPECT_EQ(throttle_.Check("192.0.2.1").wait, seconds(60));
  // Known only for so long.
  throttle_.Succeeded("192.0.2.3");
  // Being known ends exactly at kKnownFor. The clock step also refills the budget, so it has to be
  // spent again before the address can be seen as busy.
  now_ += LoginThrottle::kKnownFor;
  FromNewAddresses(40, 500);
  EXPECT_TRUE(throttle_.Check("192.0.2.3").busy);
}

TEST(LoginThrottleCapacity, LockedAddressesOutlastAFloodOfNewOnes) {
  TimePoint now = TimePoint{} + std::chrono::hours(1);
  LoginThrottle throttle([&] { return now; }, 10, {.per_second = 1e6, .burst = 1e6, .reserve = 0});
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) ASSERT_FALSE(throttle.Attempt("192.0.2.66"));
  for (int i = 0; i < 1000; ++i) {
    now += milliseconds(1);
    throttle.Attempt(address(i));
  }
  EXPECT_EQ(throttle.size(), 10u);
  EXPECT_TRUE(throttle.Attempt("192.0.2.66").has_value()) << "still locked";
}

}  // namespace
}  // namespace helpers
