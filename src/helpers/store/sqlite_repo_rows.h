// Reading the store's rows into records. Internal to SQLiteRepo.
//
// Each reader takes a statement positioned on a row of "SELECT *" over its
// table and fills a record from the columns in table order. A row whose
// column count is not the table's (a table made elsewhere with other
// columns) cannot be read and gives an error. A NULL reads as empty text.
//
// QueryRows runs a query and reads every row it yields, in the order
// SQLite yields them, on a connection of its own (QueryRowsOn: on one the
// caller holds); it reports how far it got instead of ending anything.
// ToListing turns what it read into the store's Listing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/base/error.h"
#include "helpers/records/records.h"
#include "helpers/store/document_io.h"
#include "helpers/store/sqlite_pool.h"

namespace helpers::store_rows {

using Statement = SqlitePool::Statement;

// An admin button with the category it is filed under.
struct FiledButton {
  std::string category;
  TableData button;
};

Result<Document> ReadDocument(const Statement& row);
Result<Image> ReadImage(const Statement& row);
Result<Asset> ReadAsset(const Statement& row);
Result<MenuLinkPair> ReadMenuLink(const Statement& row);
Result<NavBarItem> ReadNavBarItem(const Statement& row);
Result<FiledButton> ReadFiledButton(const Statement& row);

// Where a listing stopped.
enum class Stop { kDone, kQueryFailed, kBadRow, kIterationFailed };

template <typename T>
struct RowsRead {
  std::vector<T> rows;  // the rows read before any failure
  Error err;
  Stop stop = Stop::kDone;
};

// The listing a DocumentIO caller sees: the rows read and the error, if any.
template <typename T>
Listing<T> ToListing(RowsRead<T> read) {
  return {std::move(read.rows), std::move(read.err)};
}

// Reads on a connection the caller holds, inside whatever transaction it
// has open there; the statement is reset before this returns.
template <typename T, typename... Args>
RowsRead<T> QueryRowsOn(SqlitePool::Lease& conn, Result<T> (*read)(const Statement&), std::string_view sql,
                        const Args&... args) {
  RowsRead<T> out;
  auto stopped = [&out](Stop stop, Error err) {
    out.stop = stop;
    out.err = std::move(err);
    return std::move(out);
  };
  Result<Statement> stmt = conn.Prepare(sql);
  if (!stmt.ok()) return stopped(Stop::kQueryFailed, stmt.err);
  if (Error e = stmt.value.BindAll(args...)) return stopped(Stop::kQueryFailed, e);
  for (bool first = true;; first = false) {
    Result<bool> more = stmt.value.Step();
    if (!more.ok()) {
      return stopped(first ? Stop::kQueryFailed : Stop::kIterationFailed, more.err);
    }
    if (!more.value) return out;
    Result<T> record = read(stmt.value);
    if (!record.ok()) return stopped(Stop::kBadRow, record.err);
    out.rows.push_back(std::move(record.value));
  }
}

template <typename T, typename... Args>
RowsRead<T> QueryRows(SqlitePool& db, Result<T> (*read)(const Statement&), std::string_view sql,
                      const Args&... args) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.Acquire();
  if (!lease.ok()) return {{}, lease.err, Stop::kQueryFailed};
  return QueryRowsOn(*lease.value, read, sql, args...);
}

// The first row of a query, or ErrNotExists when it yields none.
template <typename T, typename... Args>
Result<T> QueryFirst(SqlitePool& db, Result<T> (*read)(const Statement&), std::string_view sql,
                     const Args&... args) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.Acquire();
  if (!lease.ok()) return lease.err;
  Result<Statement> stmt = lease.value->Prepare(sql);
  if (!stmt.ok()) return stmt.err;
  if (Error e = stmt.value.BindAll(args...)) return e;
  Result<bool> found = stmt.value.Step();
  if (!found.ok()) return found.err;
  if (!found.value) return ErrNotExists;
  return read(stmt.value);
}

}  // namespace helpers::store_rows
