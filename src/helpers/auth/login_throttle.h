// LoginThrottle: slows password guessing down, per client address.
//
// Every login attempt that gets as far as the password check counts as a
// failure up front and is forgiven by Succeeded, so attempts running in
// parallel can't slip past the count. An address that has failed
// kFreeFailures times within kWindow is locked out for kFirstLock; once it
// has been locked, every further failure locks it again for twice as long
// as the time before, up to kLongestLock. While locked, Attempt refuses
// without counting, so even the right password waits. Succeeded forgets the
// address; so does kForgetAfter without a failure once its lock is over.
//
// Beside each address's own count, a budget bounds the password checks of
// all addresses together (Budget: so many a second, with a burst), so
// that guessing from many addresses is as slow as from a few. The budget
// goes first to addresses that have had no check for kRecentCheck: the
// last `reserve` checks of the burst are theirs alone, so a newcomer (the
// owner, say) gets a check even while many addresses keep guessing. When
// the budget can't pay for a check, the attempt is refused as busy
// without counting, with the seconds until it could be paid. Addresses
// that logged in within kKnownFor (the last kKnownAddresses of them) and
// attempts that come with a live session don't draw on the budget; their
// failures still count as anyone's.
//
// IPv6 addresses count by their /64 network, the block one subscriber
// usually holds; IPv4 (also when mapped into IPv6) by the whole address.
// At most `capacity` addresses are remembered: beyond that the one whose
// last attempt is oldest is dropped, among those not locked out while
// there are any, so that a flood of new addresses can't free a locked one.
//
// The clock is injectable for tests. All operations lock internally and
// are safe from many threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace helpers {

// The password checks of all addresses together.
struct LoginBudget {
  double per_second = 20;
  double burst = 20;
  double reserve = 5;  // of the burst, for addresses without a recent check
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kFirstLock{60};
  static constexpr std::chrono::seconds kLongestLock{3600};
  static constexpr std::chrono::hours kForgetAfter{24};
  static constexpr std::size_t kDefaultCapacity = 10000;
  static constexpr std::chrono::seconds kRecentCheck{60};
  static constexpr std::chrono::hours kKnownFor{24 * 30};
  static constexpr std::size_t kKnownAddresses = 64;

  using Budget = LoginBudget;

  explicit LoginThrottle(Clock clock = nullptr, std::size_t capacity = kDefaultCapacity, Budget budget = {});
  ~LoginThrottle();
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // An attempt from `address` (as the transport gives it: "192.0.2.7",
  // "2001:db8::1"). nullopt: go ahead, the attempt is counted as a failure
  // until Succeeded. Otherwise the address is locked out (or the budget is
  // spent): refuse, and tell the client to come back after the returned
  // number of seconds (>= 1).
  std::optional<std::chrono::seconds> Attempt(std::string_view address);

  // As Attempt, telling a lockout from a busy budget; `has_session`: the
  // request came with a live session, which the budget never slows.
  struct Verdict {
    std::optional<std::chrono::seconds> wait;  // nullopt: go ahead
    bool busy = false;                         // refused by the budget, not by this address's failures
  };
  Verdict Check(std::string_view address, bool has_session = false);

  // The attempt from `address` had the right credentials: the address is
  // forgotten, and known for kKnownFor.
  void Succeeded(std::string_view address);

  // How many addresses are remembered now.
  std::size_t size() const;

  // The key under which `address` counts: the address itself, an IPv4
  // address for a mapped one, the /64 network ("2001:db8:1:2::/64") for
  // other IPv6 addresses. Brackets around an IPv6 address are dropped; a
  // text that is no address counts as itself.
  static std::string AddressKey(std::string_view address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace helpers
