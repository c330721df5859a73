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
// IPv6 addresses count by their /64 network, the block one subscriber
// usually holds; IPv4 (also when mapped into IPv6) by the whole address.
// At most `capacity` addresses are remembered: beyond that the one whose
// last attempt is oldest is dropped.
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

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kFirstLock{60};
  static constexpr std::chrono::seconds kLongestLock{3600};
  static constexpr std::chrono::hours kForgetAfter{24};
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit LoginThrottle(Clock clock = nullptr, std::size_t capacity = kDefaultCapacity);
  ~LoginThrottle();
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // An attempt from `address` (as the transport gives it: "192.0.2.7",
  // "2001:db8::1"). nullopt: go ahead, the attempt is counted as a failure
  // until Succeeded. Otherwise the address is locked out: refuse, and tell
  // the client to come back after the returned number of seconds (>= 1).
  std::optional<std::chrono::seconds> Attempt(std::string_view address);

  // The attempt from `address` had the right credentials.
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
