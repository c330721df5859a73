#include "helpers/store/sqlite_watch.h"

#include <sqlite3.h>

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
  sqlite3* db = nullptr;
  std::thread thread;

  Impl(SqlitePool& p, std::chrono::milliseconds i) : pool(p), interval(i) {}

  // The connection's data version, or nothing when it can't be read.
  std::optional<std::int64_t> Version() {
    if (db == nullptr) {
      if (sqlite3_open_v2(pool.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        db = nullptr;
        return std::nullopt;
      }
      sqlite3_busy_timeout(db, static_cast<int>(interval.count()));
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::optional<std::int64_t> version;
    if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
  }

  void Run() {
    std::optional<std::int64_t> last = Version();
    bool reported = false;
    std::unique_lock lock(mu);
    while (!wake.wait_for(lock, interval, [this] { return stopping; })) {
      lock.unlock();
      std::optional<std::int64_t> now = Version();
      if (!now) {
        if (!reported) LogError("database watch: can't read the data version of " + pool.path());
        reported = true;
      } else {
        reported = false;
        if (last && *now != *last) pool.NoteOutsideChange();
        // A watch that lost its view of the file can't tell what happened.
        if (!last) pool.NoteOutsideChange();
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

SqliteWatch::~SqliteWatch() {
  {
    std::lock_guard guard(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
  sqlite3_close_v2(impl_->db);
}

}  // namespace helpers
