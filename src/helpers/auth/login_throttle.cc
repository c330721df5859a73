#include "helpers/auth/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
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
};

// Ceiling of a positive duration, in whole seconds.
std::chrono::seconds CeilSeconds(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d);
  return std::max(s, std::chrono::seconds(1));
}

std::chrono::seconds LockLength(int locks) {
  std::chrono::seconds length = LoginThrottle::kFirstLock;
  for (int i = 1; i < locks && length < LoginThrottle::kLongestLock; ++i) length *= 2;
  return std::min(length, LoginThrottle::kLongestLock);
}

}  // namespace

struct LoginThrottle::Impl {
  Clock clock;
  std::size_t capacity;
  mutable std::mutex mu;
  std::list<Entry> order;                                                  // least recently attempted first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // views into order's keys

  // The entry of `key`, made (and the oldest dropped, when full) if absent,
  // moved to the back as the most recent.
  Entry& Touch(const std::string& key) {
    if (auto it = index.find(key); it != index.end()) {
      order.splice(order.end(), order, it->second);
      return *it->second;
    }
    if (capacity > 0 && order.size() >= capacity) {
      index.erase(order.front().key);
      order.pop_front();
    }
    order.push_back(Entry{key});
    auto last = std::prev(order.end());
    index.emplace(last->key, last);
    return *last;
  }

  void Forget(const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    auto entry = it->second;
    index.erase(it);
    order.erase(entry);
  }
};

LoginThrottle::LoginThrottle(Clock clock, std::size_t capacity) : impl_(std::make_unique<Impl>()) {
  impl_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
  impl_->capacity = std::max<std::size_t>(capacity, 1);
}

LoginThrottle::~LoginThrottle() = default;

std::optional<std::chrono::seconds> LoginThrottle::Attempt(std::string_view address) {
  const std::string key = AddressKey(address);
  const TimePoint now = impl_->clock();
  std::lock_guard lock(impl_->mu);
  Entry& e = impl_->Touch(key);
  if (e.locks > 0 && now < e.locked_until) return CeilSeconds(e.locked_until - now);
  if (e.last_attempt != TimePoint{} && now - std::max(e.last_attempt, e.locked_until) >= kForgetAfter) {
    e.failures = 0;
    e.locks = 0;
    e.locked_until = TimePoint{};
  }
  e.last_attempt = now;
  if (e.failures == 0 || now - e.window_start >= kWindow) {
    e.failures = 0;
    e.window_start = now;
  }
  ++e.failures;
  if (e.locks > 0 || e.failures >= kFreeFailures) {
    ++e.locks;
    e.locked_until = now + LockLength(e.locks);
    e.failures = 0;
  }
  return std::nullopt;
}

void LoginThrottle::Succeeded(std::string_view address) {
  const std::string key = AddressKey(address);
  std::lock_guard lock(impl_->mu);
  impl_->Forget(key);
}

std::size_t LoginThrottle::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->order.size();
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
  std::memset(bytes + 8, 0, 8);
  if (inet_ntop(AF_INET6, bytes, out, sizeof out) == nullptr) return text;
  return std::string(out) + "/64";
}

}  // namespace helpers
