// Reading a database the way the tests look at what was stored: every row a
// query yields, each column as its bytes. Tests only.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace testing_support {

using Rows = std::vector<std::vector<std::string>>;

// The rows of `sql` on the open connection `db`; a NULL column reads as
// `null_text`. Throws std::runtime_error (with SQLite's message) when the
// statement can't be prepared or fails part way.
Rows ReadRows(sqlite3* db, const std::string& sql, const std::string& null_text = "");

// The same on the database file at `path`, opened read-only for the one
// query and waiting up to ten seconds for a writer's lock. Throws
// std::runtime_error when the file can't be opened.
Rows QueryRows(const std::string& path, const std::string& sql, const std::string& null_text = "");

}  // namespace testing_support
