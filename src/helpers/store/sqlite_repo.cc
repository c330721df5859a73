#include "helpers/store/sqlite_repo.h"

namespace helpers {
namespace {

// In creation order. Column order matters: "SELECT *" readers rely on it.
constexpr std::string_view kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS posts ("
    "row INTEGER PRIMARY KEY AUTOINCREMENT, "
    "id TEXT NOT NULL UNIQUE, "
    "title TEXT NOT NULL, "
    "created TEXT NOT NULL, "
    "body TEXT NOT NULL, "
    "category TEXT NOT NULL, "
    "sample TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS images ("
    "row INTEGER PRIMARY KEY AUTOINCREMENT, "
    "id TEXT NOT NULL, "
    "title TEXT NOT NULL, "
    "location TEXT NOT NULL, "
    "desc TEXT NOT NULL, "
    "created TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS menu ("
    "row INTEGER PRIMARY KEY AUTOINCREMENT, "
    "link TEXT NOT NULL, "
    "text TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS navbar ("
    "row INTEGER PRIMARY KEY AUTOINCREMENT, "
    "png BLOB NOT NULL, "
    "link TEXT NOT NULL, "
    "redirect TEXT)",

    "CREATE TABLE IF NOT EXISTS assets ("
    "row INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "data BLOB NOT NULL)",

    "CREATE TABLE IF NOT EXISTS admin ("
    "row INTEGER PRIMARY KEY AUTOINCREMENT, "
    "display_name TEXT NOT NULL, "
    "link TEXT NOT NULL, "
    "category TEXT NOT NULL)",
};

// The listings by category (the home page's among them) look posts up by
// this index rather than by reading the whole table. Its order, category
// then row, keeps each category's posts in row order.
constexpr std::string_view kCreateCategoryIndex =
    "CREATE INDEX IF NOT EXISTS posts_category ON posts(category)";

// The posts' states came after the first seven columns: a posts table of
// exactly those seven gets the two columns, every row published.
constexpr std::string_view kFirstPostColumns = "row,id,title,created,body,category,sample";
constexpr std::string_view kAddPostState[] = {
    "ALTER TABLE posts ADD COLUMN state TEXT NOT NULL DEFAULT 'published'",
    "ALTER TABLE posts ADD COLUMN publish_at TEXT NOT NULL DEFAULT ''",
};

// The posts table's column names in order, joined by commas.
Result<std::string> PostColumns(SqlitePool& db) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.Acquire();
  if (!lease.ok()) return lease.err;
  Result<SqlitePool::Statement> stmt = lease.value->Prepare(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('posts') "
      "ORDER BY cid)");
  if (!stmt.ok()) return stmt.err;
  Result<bool> row = stmt.value.Step();
  if (!row.ok()) return row.err;
  return row.value ? stmt.value.Text(0) : std::string();
}

// Adds the state columns in one transaction: both or neither.
Error AddStateColumns(SqlitePool& db) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.Acquire();
  if (!lease.ok()) return lease.err;
  SqlitePool::Lease& conn = *lease.value;
  if (Error e = conn.Begin()) return e;
  Error failed;
  for (std::string_view add : kAddPostState) {
    if (!failed) failed = conn.Exec(add);
  }
  if (!failed) failed = conn.Commit();
  if (failed) conn.Rollback();
  return failed;
}

}  // namespace

Error SQLiteRepo::Migrate() {
  for (std::string_view create : kCreateTables) {
    if (Error e = db_.Exec(create)) return e;
  }
  Result<std::string> columns = PostColumns(db_);
  if (!columns.ok()) return columns.err;
  if (columns.value == kFirstPostColumns) {
    if (Error e = AddStateColumns(db_)) return e;
  }
  // A posts table made elsewhere without a category column gets no index.
  const bool has_category = ("," + columns.value + ",").find(",category,") != std::string::npos;
  if (has_category) return db_.Exec(kCreateCategoryIndex);
  return {};
}

std::unique_ptr<SQLiteRepo> NewSQLiteRepo(SqlitePool& db) { return std::make_unique<SQLiteRepo>(db); }

}  // namespace helpers
