/*
 * Runs a SQL statement and copies its result into strings. QueryRows owns the connection it opens
 * and closes it both on success and on a throw, while ReadRows only borrows the one it is given
 * and finalizes its own statement.
 */
#include "support/sqlite_rows.h"

#include <stdexcept>

namespace testing_support {

Rows ReadRows(sqlite3* db, const std::string& sql, const std::string& null_text) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  }
  Rows rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.push_back(null_text);
        continue;
      }
      // SQLite gives a null pointer for a zero-length blob, so that case becomes "" and not
      // null_text. A number arrives as its text: the integer 42 as the two bytes "42".
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      row.emplace_back(bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
                             : "");
    }
  }
  // Copied before sqlite3_finalize, because the message belongs to the connection and later calls
  // may replace it.
  const std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + why);
  return rows;
}

Rows QueryRows(const std::string& path, const std::string& sql, const std::string& null_text) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle to close; db is null only when none could be
    // allocated.
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("can't open " + path + ": " + why);
  }
  sqlite3_busy_timeout(db, 10000);
  try {
    Rows rows = ReadRows(db, sql, null_text);
    sqlite3_close(db);
    return rows;
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
}

}  // namespace testing_support
