// PublishSchedule: the content generation that also moves when a
// scheduled post comes due.
//
// What the public sees changes on a write, and also, with no write at all,
// when the time of a scheduled post arrives. Generation() is the store's
// generation (SqlitePool::Generation) plus one step for every publication
// time that has passed since start-up, so that answers kept under the
// generation (http/cache/answer_cache.h) go stale at that very second.
//
// The earliest time still to come is asked of `next_due` (the store's
// NextPublishAt) once after each change of the store's generation and once
// after each due time; between those, Generation() reads two atomics and
// the clock. A failing `next_due` is logged and asked again a second
// later. The pool must outlive the schedule. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "helpers/base/error.h"

namespace helpers {

class PublishSchedule {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `store_generation` and `next_due` must be safe to call from any thread;
  // `next_due` answers in the stored shape ("2024-06-01T09:05:03Z"), empty
  // when nothing is scheduled.
  PublishSchedule(
      std::function<std::uint64_t()> store_generation, std::function<Result<std::string>()> next_due,
      Clock clock = [] { return std::chrono::system_clock::now(); });

  std::uint64_t Generation();

 private:
  static constexpr std::int64_t kNever = INT64_MAX;

  std::int64_t nowSeconds() const;
  // Asks for the next due time; called with mu_ held.
  void refresh(std::int64_t now);

  const std::function<std::uint64_t()> store_generation_;
  const std::function<Result<std::string>()> next_due_;
  const Clock clock_;

  std::mutex mu_;  // one refresh at a time
  std::atomic<std::uint64_t> seen_generation_;
  std::atomic<std::int64_t> due_{0};  // seconds since the epoch; 0: not asked yet
  std::atomic<std::uint64_t> passed_{0};
};

}  // namespace helpers
