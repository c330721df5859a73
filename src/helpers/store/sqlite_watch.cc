/*
 * Polls the pool's outside version on a background thread and tells the pool when a reading
 * differs from the last good one. Between readings the thread sleeps on a condition variable,
 * which lets the destructor wake it early and join it. The mutex guards `stopping`; the count of
 * looks is atomic and is read without it.
 */
#include "helpers/store/sqlite_watch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "helpers/base/log.h"

namespace helpers {

struct SqliteWatch::Impl {
  SqlitePool& pool;
  std::chrono::milliseconds interval;
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::atomic<std::uint64_t> looks{0};
  std::thread thread;

  Impl(SqlitePool& p, std::chrono::milliseconds i) : pool(p), interval(i) {}

  // The outside version, or nothing when it can't be read.
  std::optional<std::int64_t> Version() {
    Result<std::int64_t> version = pool.OutsideVersion();
    if (!version.ok()) return std::nullopt;
    return version.value;
  }

  void Run() {
    std::optional<std::int64_t> last = Version();
    bool reported = false;
    std::unique_lock lock(mu);
    while (!wake.wait_for(lock, interval, [this] { return stopping; })) {
      // Unlocked while reading, so setting `stopping` needn't wait for a slow one. A stop set
      // meanwhile isn't missed: wait_for tests the flag before it sleeps.
      lock.unlock();
      std::optional<std::int64_t> now = Version();
      looks.fetch_add(1, std::memory_order_acq_rel);
      if (!now) {
        if (!reported) LogError("database watch: can't read the data version of " + pool.path());
        reported = true;
      } else {
        reported = false;
        if (last && *now != *last) pool.NoteOutsideChange();
        // A watch that lost its view of the file can't tell what happened.
        if (!last) pool.NoteOutsideChange();
        // A failed reading leaves `last` alone, so 5, a failure and then 7 still counts as a
        // change.
        last = now;
      }
      lock.lock();
    }
  }
};

SqliteWatch::SqliteWatch(SqlitePool& pool, std::chrono::milliseconds interval)
    : impl_(std::make_unique<Impl>(pool, interval)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

std::uint64_t SqliteWatch::looks() const { return impl_->looks.load(std::memory_order_acquire); }

SqliteWatch::~SqliteWatch() {
  {
    std::lock_guard guard(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

}  // namespace helpers
