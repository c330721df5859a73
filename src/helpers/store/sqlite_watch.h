// SqliteWatch: notices commits to the database made outside this process
// (the sqlite3 shell, a script) and tells the pool, so that whatever was
// derived from the old content goes stale.
//
// A thread of its own reads the pool's outside version (the data version
// of the connection that makes all of this process's writes, which the
// server's own commits leave alone) every `interval`; any change is passed
// on with SqlitePool::NoteOutsideChange. A commit by another process is
// therefore noticed within one interval (plus the time the pragma waits
// for a lock), and a write of this server is not taken for one: it
// changes the generation once, as it returns.
// The pool must outlive the watch; destroying the watch stops the thread.
// A failing poll is logged once and tried again at the next interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "helpers/store/sqlite_pool.h"

namespace helpers {

class SqliteWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit SqliteWatch(SqlitePool& pool, std::chrono::milliseconds interval = kInterval);
  ~SqliteWatch();
  SqliteWatch(const SqliteWatch&) = delete;
  SqliteWatch& operator=(const SqliteWatch&) = delete;

  // How many times the watch has looked (whatever it saw).
  std::uint64_t looks() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace helpers
