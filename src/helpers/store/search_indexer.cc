#include "helpers/store/search_indexer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "helpers/base/log.h"

namespace helpers {

struct SearchIndexer::Impl {
  SQLiteRepo& repo;
  SqlitePool& pool;
  std::chrono::milliseconds interval;
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  Impl(SQLiteRepo& r, SqlitePool& p, std::chrono::milliseconds i) : repo(r), pool(p), interval(i) {}

  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Refreshes batches until none is left; false when one failed, which is
  // logged unless the round before failed too.
  bool CatchUp(bool quiet) {
    for (;;) {
      Result<std::size_t> done = repo.RefreshSearchIndex(kBatch);
      if (!done.ok()) {
        if (!quiet) LogError("search index: " + done.err.message());
        return false;
      }
      if (done.value == 0 || Stopping()) return true;
    }
  }

  void Run() {
    std::optional<std::uint64_t> seen;
    bool failing = false;
    std::unique_lock lock(mu);
    for (;;) {
      // The generation is read before the refresh, so a change that lands
      // during it is looked at again.
      const std::uint64_t now = pool.Generation();
      if (!seen || *seen != now) {
        lock.unlock();
        const bool ok = CatchUp(failing);
        lock.lock();
        failing = !ok;
        if (ok) seen = now;
      }
      if (wake.wait_for(lock, interval, [this] { return stopping; })) return;
    }
  }
};

SearchIndexer::SearchIndexer(SQLiteRepo& repo, SqlitePool& pool, std::chrono::milliseconds interval)
    : impl_(std::make_unique<Impl>(repo, pool, interval)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

SearchIndexer::~SearchIndexer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

}  // namespace helpers
