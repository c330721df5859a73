// SqlitePool: the database handle, a pool of SQLite connections.
//
// Connections are opened on first need (read-write-create, serialized
// mode, busy timeout 5000 ms, locking_mode NORMAL, synchronous NORMAL,
// default journal) and returned to the pool after each use; up to
// `max_idle` idle connections are kept, each with its own cache of
// prepared statements keyed by SQL text. Safe to use from every worker
// thread at once. Owned by start-up for the life of the process; every
// Lease must be gone before the pool is destroyed.
//
// A Lease is one borrowed connection, used by one thread at a time. A
// Statement is one prepared statement of a Lease and must not outlive it;
// when a Statement goes away it is reset and its bindings cleared, ready
// for the next use of the same SQL text. When a Lease goes away, a
// transaction it left open is rolled back before the connection goes back
// to the pool, so no caller ever inherits someone else's transaction.
//
// Writes go through one connection of their own, the writer (AcquireWriter,
// and Exec), taken by one thread at a time. SQLite lets one writer commit
// at a time anyway; what the writer adds is a view of the database that
// this process's commits never change: its data version (PRAGMA
// data_version) moves only when another process commits, which is how
// OutsideVersion tells such commits from the server's own.
//
// Every failure is returned as an Error carrying SQLite's own message
// (for example "NOT NULL constraint failed: assets.data").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "helpers/records/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace helpers {

class SqlitePool {
 public:
  class Lease;      // a borrowed connection; returns itself to the pool
  class Statement;  // a prepared statement of a Lease

  static constexpr std::chrono::milliseconds kBusyTimeout{5000};

  // `busy_timeout` is how long a statement waits for another connection's
  // lock before it fails with "database is locked".
  SqlitePool(std::string path, std::size_t max_idle, std::chrono::milliseconds busy_timeout = kBusyTimeout);
  ~SqlitePool();
  SqlitePool(const SqlitePool&) = delete;
  SqlitePool& operator=(const SqlitePool&) = delete;

  // Borrows a connection for reading, opening one when none is idle.
  Result<std::unique_ptr<Lease>> Acquire();
  // Borrows the writer, waiting while another thread holds it. A thread
  // that holds it must not ask for it again.
  Result<std::unique_ptr<Lease>> AcquireWriter();

  // Runs one statement with `args` bound in order on the writer, stepping
  // it to the end (rows it yields are dropped).
  template <typename... Args>
  Error Exec(std::string_view sql, const Args&... args);

  // Lease::InTransaction on the writer.
  template <typename Step>
  Error InTransaction(Step&& step, std::string_view begin = "BEGIN");

  // The content generation: a number that changes after every write
  // through this pool that changed rows (checked as each connection comes
  // back, so before the writing call returns to its caller), and at each
  // NoteOutsideChange. Whatever was derived from the database under one
  // value is current until it changes. Cheap; safe from every thread.
  std::uint64_t Generation() const;
  // Another connection (another process) committed a change.
  void NoteOutsideChange();
  // How many times NoteOutsideChange was called.
  std::uint64_t OutsideChanges() const;
  // The writer's data version: it changes when a connection other than the
  // writer commits, and never for the writer's own commits. Waits for the
  // writer while another thread holds it.
  Result<std::int64_t> OutsideVersion();

  // The database file, as given.
  const std::string& path() const;

 private:
  struct Connection;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class SqlitePool::Statement {
 public:
  Statement() = default;  // empty; only useful as a target of a move
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. Text is bound as TEXT and is never NULL (an
  // empty text is an empty text); Bytes are bound as a BLOB, an absent
  // value as NULL and a present empty one as a zero-length blob.
  Error Bind(int index, std::string_view text);
  Error Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Error Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Error Bind(int index, const Identifier& id) { return Bind(index, std::string_view(id.str())); }
  Error Bind(int index, const Bytes& blob);
  Error Bind(int index, std::int64_t value);

  // Binds `args` to parameters 1, 2, ... in order.
  template <typename... Args>
  Error BindAll(const Args&... args);

  // Advances to the next row: true when a row is ready, false at the end.
  Result<bool> Step();
  // Steps to the end, dropping any rows.
  Error Run();

  // Columns of the current row, counted from 0. A NULL reads as 0 or as
  // empty text / bytes.
  int ColumnCount() const;
  std::int64_t Int64(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;

 private:
  friend class Lease;
  Statement(sqlite3_stmt* stmt, bool* in_use) : stmt_(stmt), in_use_(in_use) {}
  Error check(int rc) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  bool* in_use_ = nullptr;  // the cache's flag; null for a one-off statement
};

class SqlitePool::Lease {
 public:
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Prepares `sql`, or reuses this connection's cached statement for the
  // same text. If that statement is already in use (two statements of the
  // same text at once), a one-off statement is prepared instead.
  Result<Statement> Prepare(std::string_view sql);

  template <typename... Args>
  Error Exec(std::string_view sql, const Args&... args);

  // A plain (deferred) transaction. Commit reports its failure: on an
  // error the transaction may still be open, and the caller rolls back.
  Error Begin();
  Error Commit();
  Error Rollback();

  // Runs `step` (Error step(Lease&)) on this connection between `begin`
  // (BEGIN, or BEGIN IMMEDIATE to take the write lock first) and COMMIT.
  // When the step or the commit fails, the transaction is rolled back (a
  // failed rollback is undone when the lease ends) and that error returned.
  template <typename Step>
  Error InTransaction(Step&& step, std::string_view begin = "BEGIN");

  // Rows inserted, changed or deleted by the latest finished statement.
  int Changes() const;

  // The raw connection, for checks that the wrappers do not cover.
  sqlite3* handle() const;

 private:
  friend class SqlitePool;
  Lease(Impl* pool, std::unique_ptr<Connection> conn, bool writer);

  Impl* pool_;
  std::unique_ptr<Connection> conn_;
  bool writer_;
};

template <typename... Args>
Error SqlitePool::Statement::BindAll(const Args&... args) {
  [[maybe_unused]] int index = 0;
  Error err;
  ((err ? void() : void(err = Bind(++index, args))), ...);
  return err;
}

template <typename... Args>
Error SqlitePool::Lease::Exec(std::string_view sql, const Args&... args) {
  Result<Statement> stmt = Prepare(sql);
  if (!stmt.ok()) return stmt.err;
  if (Error e = stmt.value.BindAll(args...)) return e;
  return stmt.value.Run();
}

template <typename... Args>
Error SqlitePool::Exec(std::string_view sql, const Args&... args) {
  Result<std::unique_ptr<Lease>> lease = AcquireWriter();
  if (!lease.ok()) return lease.err;
  return lease.value->Exec(sql, args...);
}

template <typename Step>
Error SqlitePool::Lease::InTransaction(Step&& step, std::string_view begin) {
  if (Error e = Exec(begin)) return e;
  Error failed = step(*this);
  if (!failed) failed = Commit();
  if (failed) Rollback();
  return failed;
}

template <typename Step>
Error SqlitePool::InTransaction(Step&& step, std::string_view begin) {
  Result<std::unique_ptr<Lease>> lease = AcquireWriter();
  if (!lease.ok()) return lease.err;
  return lease.value->InTransaction(std::forward<Step>(step), begin);
}

}  // namespace helpers
