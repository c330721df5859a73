#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "support/temp_dir.h"

namespace {

using helpers::SqlitePool;
using helpers::SQLiteRepo;
using store_testing::CountRows;
using store_testing::QueryText;

// A second connection, outside the pool, that holds a read lock on the
// database for as long as it lives.
class ReadLock {
 public:
  explicit ReadLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM posts;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~ReadLock() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(repo_.Migrate().ok()); }
  testing_support::TempDir dir_;
  std::string path_ = dir_.File("sqlite.db");
  SqlitePool pool_{path_, 2, std::chrono::milliseconds(50)};
  SQLiteRepo repo_{pool_};
};

// The insert itself succeeds (it only needs a RESERVED lock); COMMIT needs
// the reader gone and gives up after the busy timeout. That must reach the
// caller as an error, and nothing may be stored.
TEST_F(TransactionTest, FailedCommitIsReportedAndRolledBack) {
  ASSERT_TRUE(repo_.AddMenuItem({"/before", "Before"}).ok());
  {
    ReadLock reader(path_);
    EXPECT_EQ(repo_.AddDocument(store_testing::Post("t", "blog")).message(), "database is locked");
    EXPECT_EQ(repo_.AddMenuItem({"/x", "X"}).message(), "database is locked");
  }
  EXPECT_TRUE(repo_.GetByCategory("blog").rows.empty());
  EXPECT_EQ(repo_.GetDropdownElements().rows.size(), 1u);
  // The connections are clean again afterwards.
  EXPECT_TRUE(repo_.AddDocument(store_testing::Post("t", "blog")).ok());
  EXPECT_EQ(repo_.GetByCategory("blog").rows.size(), 1u);
}

// A writer holding the database exclusively keeps the frame's read
// transaction out; after the busy timeout that is the frame's error, and
// once the writer is gone the frame reads again on the same pool.
TEST_F(TransactionTest, LockedPageFrameIsAnError) {
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(repo_.GetPageFrame().err.message(), "database is locked");
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  auto frame = repo_.GetPageFrame();
  ASSERT_TRUE(frame.ok()) << frame.err.message();
  EXPECT_EQ(frame.value.menu.size(), 1u);
}

// Many workers at once on one pool, with the real busy timeout: every
// write succeeds, every listing sees whole rows, the file stays sound.
TEST(StoreConcurrency, ManyReadersAndWritersAtOnce) {
  testing_support::TempDir dir;
  const std::string images = dir.File("images");
  ASSERT_EQ(::mkdir(images.c_str(), 0755), 0);
  ::setenv("IMAGE_STORE", images.c_str(), 1);
  // What is checked here is that no write is lost or torn, not how long a
  // writer waits: a generous busy timeout keeps a loaded machine from
  // starving one writer past the production 5 s.
  SqlitePool pool(dir.File("sqlite.db"), 2, std::chrono::seconds(60));
  SQLiteRepo repo(pool);
  ASSERT_TRUE(repo.Migrate().ok());

  constexpr int kThreads = 8;
  constexpr int kAddsEach = 20;
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kAddsEach; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        const helpers::Document doc = store_testing::Post(tag, "blog", std::string(300, 'b'));
        std::string link(1, '/');
        link += tag;
        std::string column(1, 'c');
        column += std::to_string(t % 3);
        for (helpers::Error err : {repo.AddDocument(doc), repo.AddMenuItem({link, tag}),
                                   repo.AddAdminTableEntry({tag, link}, column),
                                   i % 5 == 0 ? repo.AddImage(tag, tag, tag) : helpers::Error()}) {
          if (err) {
            ++failures;
            ADD_FAILURE() << err.message();
          }
        }
        auto posts = repo.GetByCategory("blog");
        if (posts.err) ++failures;
        for (const auto& p : posts.rows) {
          if (p.Sample != std::string(256, 'b') + " ..." || p.Ident.str().size() != 36) ++torn;
        }
        if (repo.GetDropdownElements().err || repo.GetAdminTables().err || repo.GetAllImages().err) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  ::unsetenv("IMAGE_STORE");

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(CountRows(pool, "posts"), kThreads * kAddsEach);
  EXPECT_EQ(CountRows(pool, "menu"), kThreads * kAddsEach);
  EXPECT_EQ(CountRows(pool, "admin"), kThreads * kAddsEach);
  EXPECT_EQ(CountRows(pool, "images"), kThreads * kAddsEach / 5);
  EXPECT_EQ(repo.AllDocuments().rows.size(), static_cast<std::size_t>(kThreads * kAddsEach));
  EXPECT_EQ(QueryText(pool, "SELECT count(DISTINCT id) FROM posts"), std::to_string(kThreads * kAddsEach));
  EXPECT_EQ(QueryText(pool, "PRAGMA integrity_check"), "ok");
}

}  // namespace
