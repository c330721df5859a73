/*
 * Adds a count of passed due times to the store's generation. Generation() answers from atomics
 * while the store is unchanged and the due time lies ahead; otherwise it takes the mutex, steps
 * the count if that time has come, and lets refresh() ask for the next one.
 */
#include "helpers/store/publish_schedule.h"

#include <optional>

#include "helpers/base/calendar_time.h"
#include "helpers/base/log.h"

namespace helpers {

PublishSchedule::PublishSchedule(std::function<std::uint64_t()> store_generation,
                                 std::function<Result<std::string>()> next_due, Clock clock)
    : store_generation_(std::move(store_generation)),
      next_due_(std::move(next_due)),
      clock_(std::move(clock)),
      seen_generation_(store_generation_()) {}

std::int64_t PublishSchedule::nowSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(clock_()).time_since_epoch().count();
}

void PublishSchedule::refresh(std::int64_t now) {
  Result<std::string> next = next_due_();
  if (!next.ok()) {
    LogError("publication schedule: " + next.err.message());
    // Waiting a second keeps a failing query from running on every call; once reached, this time
    // steps the count too.
    due_.store(now + 1, std::memory_order_release);
    return;
  }
  const std::optional<std::chrono::sys_seconds> at =
      next.value.empty() ? std::nullopt : ParseRfc3339(next.value);
  due_.store(at ? at->time_since_epoch().count() : kNever, std::memory_order_release);
}

std::uint64_t PublishSchedule::Generation() {
  const std::uint64_t store = store_generation_();
  const std::int64_t now = nowSeconds();
  if (store == seen_generation_.load(std::memory_order_acquire) &&
      now < due_.load(std::memory_order_acquire)) {
    return store + passed_.load(std::memory_order_acquire);
  }
  std::lock_guard lock(mu_);
  // Read again under the lock: a thread that waited here finds the due time already moved on and
  // adds no second step.
  const std::int64_t due = due_.load(std::memory_order_acquire);
  const bool came_due = due != 0 && now >= due;
  const bool written = store != seen_generation_.load(std::memory_order_acquire);
  if (came_due || written || due == 0) {
    // The step comes before the new due time is known, so that no caller
    // sees the old generation after the post became visible.
    if (came_due) passed_.fetch_add(1, std::memory_order_acq_rel);
    // The value was read before the query, so a write landing during it still differs and prompts
    // another.
    seen_generation_.store(store, std::memory_order_release);
    refresh(now);
  }
  return store + passed_.load(std::memory_order_acquire);
}

}  // namespace helpers
