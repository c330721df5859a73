#include "helpers/store/sqlite_repo.h"

#include <initializer_list>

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

// The search index: post_search holds, under each post's row number, its
// title and its body as plain text (what a reader reads of the Markdown),
// which the store writes in the same transaction as the post. A change
// made past the store (the sqlite3 shell, a script) is caught by the
// triggers: they index the title and the raw body at once, so the index
// never misses a word nor keeps a removed one, and list the row in
// post_search_stale, from which RefreshSearchIndex re-derives the plain
// text. A database that had no index gets every post listed there.
constexpr std::string_view kCreateSearchTables[] = {
    "CREATE VIRTUAL TABLE post_search USING fts5("
    "title, body, tokenize = 'unicode61 remove_diacritics 2')",
    "CREATE TABLE IF NOT EXISTS post_search_stale (row INTEGER PRIMARY KEY)",
};

constexpr std::string_view kListEveryPostStale =
    "INSERT OR IGNORE INTO post_search_stale(row) SELECT row FROM posts";

constexpr std::string_view kCreateSearchTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS post_search_insert AFTER INSERT ON posts BEGIN "
    "INSERT INTO post_search(rowid, title, body) VALUES (new.row, new.title, new.body); "
    "INSERT OR IGNORE INTO post_search_stale(row) VALUES (new.row); "
    "END",

    "CREATE TRIGGER IF NOT EXISTS post_search_update AFTER UPDATE OF row, title, body ON posts BEGIN "
    "DELETE FROM post_search WHERE rowid = old.row; "
    "DELETE FROM post_search_stale WHERE row = old.row; "
    "INSERT INTO post_search(rowid, title, body) VALUES (new.row, new.title, new.body); "
    "INSERT OR IGNORE INTO post_search_stale(row) VALUES (new.row); "
    "END",

    "CREATE TRIGGER IF NOT EXISTS post_search_delete AFTER DELETE ON posts BEGIN "
    "DELETE FROM post_search WHERE rowid = old.row; "
    "DELETE FROM post_search_stale WHERE row = old.row; "
    "END",
};

// True when the posts table has a column `name`: a posts table made
// elsewhere with other columns gets neither the index by category nor the
// search triggers.
Result<bool> PostsHaveColumn(SqlitePool::Lease& conn, std::string_view name) {
  Result<SqlitePool::Statement> stmt =
      conn.Prepare("SELECT 1 FROM pragma_table_info('posts') WHERE name = ?");
  if (!stmt.ok()) return stmt.err;
  if (Error e = stmt.value.Bind(1, name)) return e;
  return stmt.value.Step();
}

Result<bool> PostsHaveColumns(SqlitePool::Lease& conn, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    Result<bool> has = PostsHaveColumn(conn, name);
    if (!has.ok() || !has.value) return has;
  }
  return true;
}

Result<bool> TableExists(SqlitePool::Lease& conn, std::string_view name) {
  Result<SqlitePool::Statement> stmt = conn.Prepare("SELECT 1 FROM sqlite_master WHERE name = ?");
  if (!stmt.ok()) return stmt.err;
  if (Error e = stmt.value.Bind(1, name)) return e;
  return stmt.value.Step();
}

// The search tables and triggers, made together in one transaction, so an
// interrupted start leaves either all of them or none.
Error MigrateSearch(SqlitePool::Lease& conn) {
  Result<bool> searchable = PostsHaveColumns(conn, {"row", "title", "body"});
  if (!searchable.ok()) return searchable.err;
  Result<bool> indexed = TableExists(conn, "post_search");
  if (!indexed.ok()) return indexed.err;
  if (indexed.value && !searchable.value) return {};
  if (Error e = conn.Begin()) return e;
  Error failed;
  if (!indexed.value) {
    for (std::string_view create : kCreateSearchTables) {
      if (!failed) failed = conn.Exec(create);
    }
    if (!failed && searchable.value) failed = conn.Exec(kListEveryPostStale);
  }
  if (searchable.value) {
    for (std::string_view create : kCreateSearchTriggers) {
      if (!failed) failed = conn.Exec(create);
    }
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
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db_.Acquire();
  if (!lease.ok()) return lease.err;
  Result<bool> has_category = PostsHaveColumn(*lease.value, "category");
  if (!has_category.ok()) return has_category.err;
  if (has_category.value) {
    if (Error e = lease.value->Exec(kCreateCategoryIndex)) return e;
  }
  return MigrateSearch(*lease.value);
}

std::unique_ptr<SQLiteRepo> NewSQLiteRepo(SqlitePool& db) { return std::make_unique<SQLiteRepo>(db); }

}  // namespace helpers
