/*
 * Keeps failure counts per address in two lists, one of them for locked addresses, with a hash
 * index into both, and a token bucket shared by all addresses. Check finds or makes the entry,
 * refuses while its lock runs, charges the bucket unless a session or an earlier login exempts the
 * caller, then counts a failure and perhaps sets a lock. Succeeded, meant to follow once the
 * password proved right, erases that entry and notes the address as known. Both reduce the address
 * with AddressKey first, so they meet at the same entry, and both hold the one mutex while they
 * touch this state.
 */
#include "helpers/auth/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace helpers {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

struct Entry {
  std::string key;
  int failures = 0;  // within the window that starts at window_start
  TimePoint window_start{};
  int locks = 0;  // lockouts since the address was last forgotten
  TimePoint locked_until{};
  TimePoint last_attempt{};
  std::optional<TimePoint> last_check;  // the last attempt the budget paid for
  bool in_locked = false;               // kept in the list of locked addresses
};

// Ceiling of a positive duration, in whole seconds.
std::chrono::seconds ceilSeconds(std::chrono::steady_clock::duration d) {
  // Rounded up so that a client waiting this long finds the lock over: 59.2 s left gives 60, not
  // 59.
  auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return std::max(s, std::chrono::seconds(1));
}

std::chrono::seconds lockLength(int locks) {
  // Doubles once for each lock after the first: 1 gives 60 s, 2 gives 120, 6 gives 1920, and 7
  // reaches 3840, cut to 3600. The loop ends at the ceiling, so a large count can't overflow.
  std::chrono::seconds length = LoginThrottle::kFirstLock;
  for (int i = 1; i < locks && length < LoginThrottle::kLongestLock; ++i) length *= 2;
  return std::min(length, LoginThrottle::kLongestLock);
}

}  // namespace

struct LoginThrottle::Impl {
  Clock clock;
  std::size_t capacity;
  Budget budget;
  mutable std::mutex mu;
  // Each list least recently attempted first; an address moves to `locked`
  // when it is locked out, and back once an attempt finds its lock over.
  std::list<Entry> open;
  std::list<Entry> locked;
  // List nodes stay put when spliced, so these iterators and views hold until the entry is erased.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // views into the entries' keys
  double tokens = 0;                                                       // of the budget, now
  std::optional<TimePoint> refilled;
  std::unordered_map<std::string, TimePoint> known;  // addresses that logged in, and when

  std::list<Entry>& ListOf(const Entry& e) { return e.in_locked ? locked : open; }

  // The entry of `key`, made (and the oldest dropped, when full) if absent,
  // moved to the back as the most recent.
  Entry& Touch(const std::string& key) {
    if (auto it = index.find(key); it != index.end()) {
      std::list<Entry>& list = ListOf(*it->second);
      list.splice(list.end(), list, it->second);
      return *it->second;
    }
    if (capacity > 0 && open.size() + locked.size() >= capacity) {
      std::list<Entry>& victims = open.empty() ? locked : open;
      // The index key points into the entry's string, so it must go before the entry does.
      index.erase(victims.front().key);
      victims.pop_front();
    }
    Entry fresh;
    fresh.key = key;
    open.push_back(std::move(fresh));
    auto last = std::prev(open.end());
    index.emplace(last->key, last);
    return *last;
  }

  void MoveTo(Entry& e, bool to_locked) {
    if (e.in_locked == to_locked) return;
    auto it = index.at(e.key);
    std::list<Entry>& from = ListOf(e);
    // ListOf reads this flag: `from` has to be taken before the change and `to` after it.
    e.in_locked = to_locked;
    std::list<Entry>& to = ListOf(e);
    to.splice(to.end(), from, it);
  }

  void Forget(const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    auto entry = it->second;
    std::list<Entry>& list = ListOf(*entry);
    index.erase(it);
    list.erase(entry);
  }

  bool Known(const std::string& key, TimePoint now) {
    auto it = known.find(key);
    if (it == known.end()) return false;
    if (now - it->second < kKnownFor) return true;
    known.erase(it);
    return false;
  }

  void Remember(const std::string& key, TimePoint now) {
    // An address already known just has its time renewed and pushes nobody out.
    if (known.size() >= kKnownAddresses && !known.count(key)) {
      auto oldest = known.begin();
      for (auto it = known.begin(); it != known.end(); ++it) {
        if (it->second < oldest->second) oldest = it;
      }
      known.erase(oldest);
    }
    known.insert_or_assign(key, now);
  }

  // Pays for one check of `e` from the budget; otherwise the wait until it
  // could be paid.
  std::optional<std::chrono::seconds> Pay(Entry& e, TimePoint now) {
    if (refilled) {
      const double elapsed = std::chrono::duration<double>(now - *refilled).count();
      tokens = std::min(budget.burst, tokens + elapsed * budget.per_second);
    } else {
      tokens = budget.burst;
    }
    refilled = now;
    const bool recent = e.last_check && now - *e.last_check < kRecentCheck;
    // With the default budget a newcomer needs 1 token and a recently checked address 6, though
    // either pays only 1. At 5.5 tokens the latter lacks 0.5, which is 0.025 s at 20 a second, and
    // is told to wait 1 s.
    const double needed = 1 + (recent ? budget.reserve : 0);
    if (tokens < needed) {
      const double seconds = (needed - tokens) / std::max(budget.per_second, 1e-9);
      return std::max(std::chrono::seconds(1),
                      std::chrono::seconds(static_cast<long long>(std::ceil(seconds))));
    }
    tokens -= 1;
    e.last_check = now;
    return std::nullopt;
  }
};

LoginThrottle::LoginThrottle(Clock clock, std::size_t capacity, Budget budget)
    : impl_(std::make_unique<Impl>()) {
  impl_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
  impl_->capacity = std::max<std::size_t>(capacity, 1);
  impl_->budget = budget;
}

LoginThrottle::~LoginThrottle() = default;

std::optional<std::chrono::seconds> LoginThrottle::Attempt(std::string_view address) {
  return Check(address).wait;
}

LoginThrottle::Verdict LoginThrottle::Check(std::string_view address, bool has_session) {
  const std::string key = AddressKey(address);
  const TimePoint now = impl_->clock();
  std::lock_guard lock(impl_->mu);
  Entry& e = impl_->Touch(key);
  if (e.locks > 0 && now < e.locked_until) return {ceilSeconds(e.locked_until - now), false};
  impl_->MoveTo(e, false);
  if (!has_session && !impl_->Known(key, now)) {
    // Returns before anything is counted, so a spent budget brings no address nearer to a lockout.
    if (std::optional<std::chrono::seconds> wait = impl_->Pay(e, now)) return {wait, true};
  }
  // Idle time runs from the end of the lock when that is later than the last counted attempt. The
  // default TimePoint marks an entry that has no counted attempt yet.
  if (e.last_attempt != TimePoint{} && now - std::max(e.last_attempt, e.locked_until) >= kForgetAfter) {
    e.failures = 0;
    e.locks = 0;
    e.locked_until = TimePoint{};
  }
  e.last_attempt = now;
  // The window is fixed, not sliding: it starts at the first failure, and the first attempt 60 s
  // or more later opens a new one.
  if (e.failures == 0 || now - e.window_start >= kWindow) {
    e.failures = 0;
    e.window_start = now;
  }
  ++e.failures;
  // The fifth failure in a window sets the first lock but still goes ahead itself; the sixth
  // attempt is the one refused. Later `locks` is above 0, so a single failure locks again.
  if (e.locks > 0 || e.failures >= kFreeFailures) {
    ++e.locks;
    e.locked_until = now + lockLength(e.locks);
    e.failures = 0;
    impl_->MoveTo(e, true);
  }
  return {};
}

void LoginThrottle::Succeeded(std::string_view address) {
  const std::string key = AddressKey(address);
  const TimePoint now = impl_->clock();
  std::lock_guard lock(impl_->mu);
  impl_->Forget(key);
  impl_->Remember(key, now);
}

std::size_t LoginThrottle::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open.size() + impl_->locked.size();
}
std::string LoginThrottle::AddressKey(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string text(address);
  unsigned char bytes[16];
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
  char out[INET6_ADDRSTRLEN];
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
    return inet_ntop(AF_INET, bytes + 12, out, sizeof out) ? std::string(out) : text;
  }
  // Clears the lower 64 bits, so "2001:db8:1:2:3:4:5:6" gives "2001:db8:1:2::/64".
  std::memset(bytes + 8, 0, 8);
  if (inet_ntop(AF_INET6, bytes, out, sizeof out) == nullptr) return text;
  return std::string(out) + "/64";
}

}  // namespace helpers
