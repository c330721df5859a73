// A fresh store per test: a temporary directory holding sqlite.db and an
// images/ directory named by IMAGE_STORE, a pool on the database and a
// migrated SQLiteRepo over it. Plus small helpers to look at the database
// directly.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "helpers/store/sqlite_pool.h"
#include "helpers/store/sqlite_repo.h"
#include "support/temp_dir.h"

namespace store_testing {

// Runs `sql` on a borrowed connection and returns the first column of its
// first row as text ("" when it yields no row); fails the test on an error.
inline std::string QueryText(helpers::SqlitePool& pool, const std::string& sql) {
  auto lease = pool.Acquire();
  EXPECT_TRUE(lease.ok()) << lease.err.message();
  if (!lease.ok()) return {};
  auto stmt = lease.value->Prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.err.message();
  if (!stmt.ok()) return {};
  auto row = stmt.value.Step();
  EXPECT_TRUE(row.ok()) << sql << ": " << row.err.message();
  return row.ok() && row.value ? stmt.value.Text(0) : std::string();
}

inline std::int64_t CountRows(helpers::SqlitePool& pool, const std::string& table) {
  return std::stoll(QueryText(pool, "SELECT count(*) FROM " + table));
}

// A post with the fields a test cares about.
inline helpers::Document Post(std::string title, std::string category, std::string body = "",
                              std::string created = "") {
  helpers::Document doc;
  doc.Title = std::move(title);
  doc.Category = std::move(category);
  doc.Body = std::move(body);
  doc.Created = std::move(created);
  return doc;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : db_path_(dir_.File("sqlite.db")), images_(dir_.File("images")), pool_(db_path_, 2), repo_(pool_) {
    ::mkdir(images_.c_str(), 0755);
    ::setenv("IMAGE_STORE", images_.c_str(), 1);
  }
  ~StoreTest() override { ::unsetenv("IMAGE_STORE"); }

  void SetUp() override {
    helpers::Error err = repo_.Migrate();
    ASSERT_TRUE(err.ok()) << err.message();
  }

  std::string Query(const std::string& sql) { return QueryText(pool_, sql); }
  std::int64_t Count(const std::string& table) { return CountRows(pool_, table); }

  testing_support::TempDir dir_;
  std::string db_path_;
  std::string images_;
  helpers::SqlitePool pool_;
  helpers::SQLiteRepo repo_;
};

// For tests that shape the database themselves before (or instead of)
// migrating it.
class BareStoreTest : public StoreTest {
 protected:
  void SetUp() override {}
  void Run(const std::string& sql) {
    helpers::Error err = pool_.Exec(sql);
    ASSERT_TRUE(err.ok()) << sql << ": " << err.message();
  }
};

}  // namespace store_testing
