/*
 * Tests two counters that hand out grants: ConnectionLimits counts open connections per address
 * and in total, BodyBudget counts reserved bytes. A grant comes in an optional, empty when
 * refused, and destroying it gives back what it took, so reset and clear drive the counts down.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "http/transport/body_budget.h"
#include "http/transport/connection_limits.h"

namespace http {
namespace {

IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

TEST(ConnectionLimits, EachAddressHasItsShareAndAllShareTheTotal) {
  // Five in all and a share of two: two open connections already count as half of five, so the
  // third from one address is refused.
  ConnectionLimits limits(5, 2);
  std::optional<ConnectionLimits::Slot> first = limits.TryOpen(Ip("192.0.2.1"), false);
  ASSERT_TRUE(first.has_value());
  std::vector<ConnectionLimits::Slot> held;
  held.push_back(*limits.TryOpen(Ip("192.0.2.1"), false));
  EXPECT_FALSE(limits.TryOpen(Ip("192.0.2.1"), false)) << "over its share";
  EXPECT_FALSE(limits.TryOpen(Ip("::ffff:192.0.2.1"), false)) << "the same address spelled otherwise";
  held.push_back(*limits.TryOpen(Ip("192.0.2.2"), false));
  // A proxy counts only towards the total.
  held.push_back(*limits.TryOpen(Ip("10.0.0.1"), true));
  held.push_back(*limits.TryOpen(Ip("10.0.0.1"), true));
  EXPECT_EQ(limits.open(), 5u);
  EXPECT_FALSE(limits.TryOpen(Ip("192.0.2.3"), false)) << "over the total";
  EXPECT_FALSE(limits.TryOpen(Ip("10.0.0.1"), true)) << "over the total";

  first.reset();  // one of 192.0.2.1's closes
  EXPECT_EQ(limits.open(), 4u);
  std::optional<ConnectionLimits::Slot> again = limits.TryOpen(Ip("192.0.2.1"), false);
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(limits.TryOpen(Ip("192.0.2.1"), false));
  held.clear();
  again.reset();
  EXPECT_EQ(limits.open(), 0u);
  for (int i = 0; i < 2; ++i) held.push_back(*limits.TryOpen(Ip("192.0.2.1"), false));
}

TEST(BodyBudget, ReservesUpToItsCapacityAndGetsBytesBack) {
  BodyBudget budget(100);
  std::optional<BodyBudget::Reservation> a = budget.TryReserve(60);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(budget.TryReserve(41));
  std::optional<BodyBudget::Reservation> b = budget.TryReserve(40);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(budget.used(), 100u);
  EXPECT_FALSE(budget.TryReserve(1));
  a.reset();
  EXPECT_EQ(budget.used(), 40u);
  // The temporary optional dies at the end of this statement, so its 60 bytes are back before
  // used() is read.
  EXPECT_TRUE(budget.TryReserve(60));  // given back at once
  EXPECT_EQ(budget.used(), 40u);
  // With 40 in use, 40 + UINT64_MAX wraps round to 39, which a plain sum would find within 100.
  EXPECT_FALSE(budget.TryReserve(UINT64_MAX)) << "no overflow past the capacity";
}

}  // namespace
}  // namespace http
