// SqlitePool: the database handle, a pool of SQLite connections.
//
// Connections are opened on first need (read-write-create, serialized
// mode, busy timeout 5000 ms, locking_mode NORMAL, synchronous NORMAL,
// default journal) and returned to the pool after each use; up to
// `max_idle` idle connections are kept, each with its own cache of
// prepared statements. Safe to use from every worker thread at once.
// Owned by start-up for the life of the process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "helpers/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace helpers {

class SqlitePool {
 public:
  class Lease;  // a borrowed connection; returns itself to the pool

  SqlitePool(std::string path, std::size_t max_idle);
  ~SqlitePool();
  SqlitePool(const SqlitePool&) = delete;
  SqlitePool& operator=(const SqlitePool&) = delete;

  // Borrows a connection, opening one when none is idle.
  Result<std::unique_ptr<Lease>> Acquire();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace helpers
