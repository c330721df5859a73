#include "helpers/store/sqlite_pool.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace helpers {
namespace {

Error SqliteError(sqlite3* db) { return Error::Msg(sqlite3_errmsg(db)); }

// SQLite counts its memory under one process-wide mutex on every
// allocation; with all workers reading at once that mutex was the busiest
// lock of a page view. Nothing here reads the counts. The setting is taken
// only before SQLite's first use; later calls are refused harmlessly.
void SwitchOffMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

// One open connection and its statement cache.
struct SqlitePool::Connection {
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  sqlite3* db = nullptr;
  std::unordered_map<std::string, CachedStatement> statements;
  sqlite3_int64 changes_seen = 0;  // sqlite3_total_changes64 when last returned

  ~Connection() {
    for (auto& [sql, cached] : statements) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db);
  }
};

struct SqlitePool::Impl {
  std::string path;
  std::size_t max_idle;
  std::chrono::milliseconds busy_timeout;
  std::mutex mutex;  // guards idle
  std::vector<std::unique_ptr<Connection>> idle;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> outside_changes{0};
  // The writer: taken by locking writer_mutex, which its lease holds; null
  // until first needed, and again after a failed rollback closed it.
  std::mutex writer_mutex;
  std::unique_ptr<Connection> writer;
  bool writer_opened = false;  // guarded by writer_mutex

  Result<std::unique_ptr<Connection>> Open() const {
    auto conn = std::make_unique<Connection>();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &conn->db, flags, nullptr) != SQLITE_OK) {
      // The handle exists even when opening failed; it carries the message.
      return conn->db ? SqliteError(conn->db) : Error::Msg("out of memory opening " + path);
    }
    if (sqlite3_busy_timeout(conn->db, static_cast<int>(busy_timeout.count())) != SQLITE_OK) {
      return SqliteError(conn->db);
    }
    for (const char* pragma : {"PRAGMA locking_mode = NORMAL", "PRAGMA synchronous = NORMAL"}) {
      if (sqlite3_exec(conn->db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return SqliteError(conn->db);
      }
    }
    return conn;
  }

  void Return(std::unique_ptr<Connection> conn) {
    std::unique_lock lock(mutex);
    if (idle.size() < max_idle) {
      idle.push_back(std::move(conn));
      return;
    }
    lock.unlock();
    conn.reset();  // closed outside the lock
  }
};

SqlitePool::SqlitePool(std::string path, std::size_t max_idle, std::chrono::milliseconds busy_timeout)
    : impl_(std::make_unique<Impl>()) {
  SwitchOffMemoryStatistics();
  impl_->path = std::move(path);
  impl_->max_idle = max_idle;
  impl_->busy_timeout = busy_timeout;
}

SqlitePool::~SqlitePool() = default;

Result<std::unique_ptr<SqlitePool::Lease>> SqlitePool::Acquire() {
  std::unique_ptr<Connection> conn;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->idle.empty()) {
      conn = std::move(impl_->idle.back());
      impl_->idle.pop_back();
    }
  }
  if (!conn) {
    Result<std::unique_ptr<Connection>> opened = impl_->Open();
    if (!opened.ok()) return opened.err;
    conn = std::move(opened.value);
  }
  return std::unique_ptr<Lease>(new Lease(impl_.get(), std::move(conn), false));
}

Result<std::unique_ptr<SqlitePool::Lease>> SqlitePool::AcquireWriter() {
  impl_->writer_mutex.lock();  // the lease unlocks it
  std::unique_ptr<Connection> conn = std::move(impl_->writer);
  if (!conn) {
    Result<std::unique_ptr<Connection>> opened = impl_->Open();
    if (!opened.ok()) {
      impl_->writer_mutex.unlock();
      return opened.err;
    }
    conn = std::move(opened.value);
    // A new writer's data version is not comparable with the old one's:
    // whatever happened in between can't be told, so it counts as a change.
    if (impl_->writer_opened) NoteOutsideChange();
    impl_->writer_opened = true;
  }
  return std::unique_ptr<Lease>(new Lease(impl_.get(), std::move(conn), true));
}

Result<std::int64_t> SqlitePool::OutsideVersion() {
  Result<std::unique_ptr<Lease>> lease = AcquireWriter();
  if (!lease.ok()) return lease.err;
  Result<Statement> stmt = lease.value->Prepare("PRAGMA data_version");
  if (!stmt.ok()) return stmt.err;
  Result<bool> row = stmt.value.Step();
  if (!row.ok()) return row.err;
  if (!row.value) return Error::Msg("PRAGMA data_version gave no row");
  return stmt.value.Int64(0);
}

std::uint64_t SqlitePool::Generation() const { return impl_->generation.load(std::memory_order_acquire); }

void SqlitePool::NoteOutsideChange() {
  impl_->outside_changes.fetch_add(1, std::memory_order_acq_rel);
  impl_->generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t SqlitePool::OutsideChanges() const {
  return impl_->outside_changes.load(std::memory_order_acquire);
}

const std::string& SqlitePool::path() const { return impl_->path; }

// --- Lease -----------------------------------------------------------------

SqlitePool::Lease::Lease(Impl* pool, std::unique_ptr<Connection> conn, bool writer)
    : pool_(pool), conn_(std::move(conn)), writer_(writer) {}

SqlitePool::Lease::~Lease() {
  // Rows changed (even by a transaction about to be rolled back): whatever
  // was derived from the old content is stale now.
  const sqlite3_int64 changes = sqlite3_total_changes64(conn_->db);
  if (changes != conn_->changes_seen) {
    conn_->changes_seen = changes;
    pool_->generation.fetch_add(1, std::memory_order_acq_rel);
  }
  // A transaction left open would leak into the next borrower; if even the
  // rollback fails, the connection is closed rather than reused.
  const bool reusable = sqlite3_get_autocommit(conn_->db) ||
                        sqlite3_exec(conn_->db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (writer_) {
    if (reusable) pool_->writer = std::move(conn_);
    conn_.reset();
    pool_->writer_mutex.unlock();
    return;
  }
  if (reusable) pool_->Return(std::move(conn_));
}

sqlite3* SqlitePool::Lease::handle() const { return conn_->db; }

Result<SqlitePool::Statement> SqlitePool::Lease::Prepare(std::string_view sql) {
  auto found = conn_->statements.find(std::string(sql));
  if (found != conn_->statements.end() && !found->second.in_use) {
    found->second.in_use = true;
    return Statement(found->second.stmt, &found->second.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return SqliteError(conn_->db);
  }
  if (stmt == nullptr) return Error::Msg("empty statement");
  if (found != conn_->statements.end()) return Statement(stmt, nullptr);  // one-off
  auto& cached = conn_->statements[std::string(sql)];
  cached.stmt = stmt;
  cached.in_use = true;
  return Statement(stmt, &cached.in_use);
}

Error SqlitePool::Lease::Begin() { return Exec("BEGIN"); }
Error SqlitePool::Lease::Commit() { return Exec("COMMIT"); }
Error SqlitePool::Lease::Rollback() { return Exec("ROLLBACK"); }

int SqlitePool::Lease::Changes() const { return sqlite3_changes(handle()); }

// --- Statement -------------------------------------------------------------

SqlitePool::Statement::~Statement() { release(); }

SqlitePool::Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), in_use_(std::exchange(other.in_use_, nullptr)) {}

SqlitePool::Statement& SqlitePool::Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    in_use_ = std::exchange(other.in_use_, nullptr);
  }
  return *this;
}

void SqlitePool::Statement::release() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  in_use_ = nullptr;
}

Error SqlitePool::Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return SqliteError(sqlite3_db_handle(stmt_));
}

Error SqlitePool::Statement::Bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay a text.
  const char* data = text.data() != nullptr ? text.data() : "";
  return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Error SqlitePool::Statement::Bind(int index, const Bytes& blob) {
  if (!blob) return check(sqlite3_bind_null(stmt_, index));
  if (blob->empty()) return check(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check(sqlite3_bind_blob64(stmt_, index, blob->data(), blob->size(), SQLITE_TRANSIENT));
}

Error SqlitePool::Statement::Bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Result<bool> SqlitePool::Statement::Step() {
  if (stmt_ == nullptr) return Error::Msg("statement not prepared");
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return SqliteError(sqlite3_db_handle(stmt_));
}

Error SqlitePool::Statement::Run() {
  for (;;) {
    Result<bool> row = Step();
    if (!row.ok()) return row.err;
    if (!row.value) return {};
  }
}

int SqlitePool::Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::int64_t SqlitePool::Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqlitePool::Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string SqlitePool::Statement::Blob(int column) const {
  const void* blob = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (blob == nullptr) return {};
  return std::string(static_cast<const char*>(blob), static_cast<std::size_t>(size));
}

}  // namespace helpers
