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

// True when the posts table has a category column: a posts table made
// elsewhere with other columns gets no index.
Result<bool> PostsHaveCategory(SqlitePool& db) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db.Acquire();
  if (!lease.ok()) return lease.err;
  Result<SqlitePool::Statement> stmt =
      lease.value->Prepare("SELECT 1 FROM pragma_table_info('posts') WHERE name = 'category'");
  if (!stmt.ok()) return stmt.err;
  return stmt.value.Step();
}

}  // namespace

Error SQLiteRepo::Migrate() {
  for (std::string_view create : kCreateTables) {
    if (Error e = db_.Exec(create)) return e;
  }
  Result<bool> has_category = PostsHaveCategory(db_);
  if (!has_category.ok()) return has_category.err;
  if (has_category.value) return db_.Exec(kCreateCategoryIndex);
  return {};
}

std::unique_ptr<SQLiteRepo> NewSQLiteRepo(SqlitePool& db) { return std::make_unique<SQLiteRepo>(db); }

}  // namespace helpers
