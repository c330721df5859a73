#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "helpers/store/sqlite_pool.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_watch.h"
#include "support/temp_dir.h"

namespace {

using helpers::SqlitePool;

class GenerationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(repo_.Migrate().ok()); }
  testing_support::TempDir dir_;
  SqlitePool pool_{dir_.File("site.db"), 2};
  helpers::SQLiteRepo repo_{pool_};
};

// Every write through the store that changed rows moves the generation
// before it returns; reads and writes that change nothing leave it.
TEST_F(GenerationTest, MovesWithEveryChangingWriteOnly) {
  helpers::Document doc;
  doc.Title = "t";
  doc.Body = "b";
  doc.Category = "blog";
  doc.Created = "2024-01-01 00:00:00";
  const struct {
    const char* what;
    std::function<helpers::Error()> run;
    bool moves;
  } cases[] = {
      {"add post", [&] { return repo_.AddDocument(doc); }, true},
      {"listing", [&] { return repo_.GetByCategory("blog").err; }, false},
      {"frame", [&] { return repo_.GetPageFrame().err; }, false},
      {"menu item",
       [&] {
         return repo_.AddMenuItem({"/x", "X"});
       },
       true},
      {"navbar item",
       [&] {
         return repo_.AddNavbarItem({helpers::Bytes("png"), "/a", "/b"});
       },
       true},
      {"asset", [&] { return repo_.AddAsset("a.png", helpers::Bytes("png")); }, true},
      {"delete nothing", [&] { return repo_.DeleteDocument(helpers::Identifier("no-such-id")); }, false},
      {"raw statement", [&] { return pool_.Exec("UPDATE posts SET title = 'u'"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = pool_.Generation();
    helpers::Error err = c.run();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(pool_.Generation() != before, c.moves);
  }
}

// A commit through another connection (as the sqlite3 shell makes one)
// moves the generation once the watch has looked.
TEST_F(GenerationTest, WatchNoticesOutsideCommits) {
  helpers::SqliteWatch watch(pool_, std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const std::uint64_t before = pool_.Generation();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("site.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);  // the watch's own reads may hold the file for a moment
  ASSERT_EQ(
      sqlite3_exec(other, "INSERT INTO menu (link, text) VALUES ('/o', 'O')", nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);
  // Bounded wait: the watch looks every 20 ms; allow a loaded machine 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool_.Generation() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(pool_.Generation(), before);
}

}  // namespace
