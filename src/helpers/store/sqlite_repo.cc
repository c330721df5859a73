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

constexpr std::string_view kCreateListingIndex =
    "CREATE INDEX IF NOT EXISTS posts_listing ON posts(category, row, state, publish_at)";

// The posts' states came after the first seven columns: a posts table of
// exactly those seven gets the two columns, every row published.
constexpr std::string_view kFirstPostColumns = "row,id,title,created,body,category,sample";
constexpr std::string_view kAddPostState[] = {
    "ALTER TABLE posts ADD COLUMN state TEXT NOT NULL DEFAULT 'published'",
    "ALTER TABLE posts ADD COLUMN publish_at TEXT NOT NULL DEFAULT ''",
};

// The posts table's column names in order, joined by commas.
Result<std::string> postColumns(SqlitePool& db) {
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
Error addStateColumns(SqlitePool& db) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.Acquire();
  if (!lease.ok()) return lease.err;
  return lease.value->InTransaction([](SqlitePool::Lease& conn) {
    for (std::string_view add : kAddPostState) {
      if (Error e = conn.Exec(add)) return e;
    }
    return Error();
  });
}

// True when the comma-joined `columns` name `name`.
bool hasColumn(const std::string& columns, std::string_view name) {
  return ("," + columns + ",").find("," + std::string(name) + ",") != std::string::npos;
}

Result<bool> tableExists(SqlitePool::Lease& conn, std::string_view name) {
  Result<SqlitePool::Statement> stmt = conn.Prepare("SELECT 1 FROM sqlite_master WHERE name = ?");
  if (!stmt.ok()) return stmt.err;
  if (Error e = stmt.value.Bind(1, name)) return e;
  return stmt.value.Step();
}

// The search tables and triggers, made together in one transaction, so an
// interrupted start leaves either all of them or none.
// A posts table made elsewhere without the columns the triggers read gets
// none, and nothing is listed from it.
Error migrateSearch(SqlitePool& db, const std::string& columns) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.AcquireWriter();
  if (!lease.ok()) return lease.err;
  SqlitePool::Lease& conn = *lease.value;
  const bool searchable =
      hasColumn(columns, "row") && hasColumn(columns, "title") && hasColumn(columns, "body");
  Result<bool> indexed = tableExists(conn, "post_search");
  if (!indexed.ok()) return indexed.err;
  if (indexed.value && !searchable) return {};
  return conn.InTransaction([&](SqlitePool::Lease& tx) {
    if (!indexed.value) {
      for (std::string_view create : kCreateSearchTables) {
        if (Error e = tx.Exec(create)) return e;
      }
      if (searchable) {
        if (Error e = tx.Exec(kListEveryPostStale)) return e;
      }
    }
    if (searchable) {
      for (std::string_view create : kCreateSearchTriggers) {
        if (Error e = tx.Exec(create)) return e;
      }
    }
    return Error();
  });
}

}  // namespace

Error SQLiteRepo::Migrate() {
  for (std::string_view create : kCreateTables) {
    if (Error e = db_.Exec(create)) return e;
  }
  Result<std::string> columns = postColumns(db_);
  if (!columns.ok()) return columns.err;
  if (columns.value == kFirstPostColumns) {
    if (Error e = addStateColumns(db_)) return e;
  }
  // The public listings read their page through this index: the rows to
  // skip before a page are judged by the index alone, never by reading
  // their bodies.
  if (columns.value == kFirstPostColumns ||
      columns.value == std::string(kFirstPostColumns) + ",state,publish_at") {
    if (Error e = db_.Exec(kCreateListingIndex)) return e;
  }
  // A posts table made elsewhere without a category column gets no index.
  const bool has_category = hasColumn(columns.value, "category");
  if (has_category) {
    if (Error e = db_.Exec(kCreateCategoryIndex)) return e;
  }
  return migrateSearch(db_, columns.value);
}

std::unique_ptr<SQLiteRepo> NewSQLiteRepo(SqlitePool& db) { return std::make_unique<SQLiteRepo>(db); }

}  // namespace helpers
