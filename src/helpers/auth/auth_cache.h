// AuthCache: the live session tokens, in memory only.
//
// Each entry lives 20 minutes from the moment it is stored; use never
// extends it; logging out removes it at once. A clean-up thread removes expired entries once an hour until
// the cache is destroyed. The clock is injectable for tests. All
// operations lock internally and are safe from many threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "helpers/records/session_cookie.h"

namespace helpers {

class AuthCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime = kSessionLifetime;
  static constexpr std::chrono::hours kCleanupInterval{1};

  explicit AuthCache(Clock clock = nullptr);  // nullptr: steady_clock::now
  ~AuthCache();
  AuthCache(const AuthCache&) = delete;
  AuthCache& operator=(const AuthCache&) = delete;

  // True when a live entry is stored under `id`.
  bool Read(const std::string& id) const;
  // Stores `cookie` under `id` for the default lifetime, replacing any entry.
  void update(const std::string& id, const std::string& cookie);
  // Removes the entry under `id`, live or not; a missing one is no error.
  void Remove(const std::string& id);
  // Removes expired entries now (the clean-up thread calls this hourly).
  void RemoveExpired();
  std::size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new cache with the real clock and its clean-up thread running.
std::unique_ptr<AuthCache> NewCache();

}  // namespace helpers
