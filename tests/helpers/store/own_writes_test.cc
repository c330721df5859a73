// The server's own writes move the generation once; the database watch
// keeps its eye on other processes' commits only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "helpers/store/sqlite_pool.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_watch.h"
#include "http/cache/answer_cache.h"
#include "support/temp_dir.h"

namespace {

using helpers::SqlitePool;
using Clock = std::chrono::steady_clock;

class OwnWritesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(repo_.Migrate()); }

  // Waits (bounded) until the watch has looked twice more: once it may
  // have been in the middle of a look, the second began after this call.
  void LetTheWatchLook(const helpers::SqliteWatch& watch) {
    const std::uint64_t from = watch.looks();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (watch.looks() < from + 2 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(watch.looks(), from + 2) << "the watch did not look within 10 s";
  }

  void CommitFromAnotherConnection(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("site.db").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
  }

  helpers::Document Post(std::string title) {
    helpers::Document doc;
    doc.Title = std::move(title);
    doc.Body = "body";
    doc.Category = "blog";
    doc.Created = "2024-01-01 00:00:00";
    return doc;
  }

  testing_support::TempDir dir_;
  SqlitePool pool_{dir_.File("site.db"), 2};
  helpers::SQLiteRepo repo_{pool_};
};

TEST_F(OwnWritesTest, EachOwnWriteMovesTheGenerationOnceWhileTheWatchLooks) {
  helpers::SqliteWatch watch(pool_, std::chrono::milliseconds(5));
  ASSERT_FALSE(repo_.AddDocument(Post("first")));
  helpers::Listing<helpers::Document> listed = repo_.GetByCategory("blog");
  ASSERT_EQ(listed.rows.size(), 1u);
  helpers::Document first = listed.rows.front();
  first.Body = "changed";

  const struct {
    const char* what;
    std::function<helpers::Error()> write;
  } cases[] = {
      {"add post", [&] { return repo_.AddDocument(Post("second")); }},
      {"update post", [&] { return repo_.UpdateDocument(first); }},
      {"delete post", [&] { return repo_.DeleteDocument(first.Ident); }},
      {"menu item",
       [&] {
         return repo_.AddMenuItem({"/x", "X"});
       }},
      {"remove menu item",
       [&] {
         return repo_.RemoveMenuItem({"/x", "X"});
       }},
      {"asset", [&] { return repo_.AddAsset("a.png", helpers::Bytes("png")); }},
      {"raw statement", [&] { return pool_.Exec("UPDATE posts SET title = 'u'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LetTheWatchLook(watch);
    const std::uint64_t before = pool_.Generation();
    helpers::Error err = c.write();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(pool_.Generation(), before + 1) << "as the write returned";
    LetTheWatchLook(watch);
    EXPECT_EQ(pool_.Generation(), before + 1) << "after the watch looked";
  }
}

// Own writes do not blind the watch: a commit of another process right
// after one of ours still moves the generation.
TEST_F(OwnWritesTest, OutsideCommitsAmongOwnWritesAreNoticed) {
  helpers::SqliteWatch watch(pool_, std::chrono::milliseconds(5));
  LetTheWatchLook(watch);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t before = pool_.Generation();
    ASSERT_FALSE(repo_.AddDocument(Post("ours")));
    CommitFromAnotherConnection("INSERT INTO menu (link, text) VALUES ('/o', 'O')");
    LetTheWatchLook(watch);
    EXPECT_EQ(pool_.Generation(), before + 2);
  }
}

// End to end: a page read straight after a write is built once, and the
// watch looking afterwards does not make it build again.
TEST_F(OwnWritesTest, APageReadAfterAWriteIsBuiltOnce) {
  helpers::SqliteWatch watch(pool_, std::chrono::milliseconds(5));
  http::AnswerCache cache(
      http::AnswerCache::Settings{.generation = [this] { return pool_.Generation(); }, .prepare = {}});
  int builds = 0;
  http::Handler page = cache.Wrap([&](http::Request&, http::Response& res) {
    ++builds;
    res.Send(200, "text/html; charset=utf-8",
             helpers::Body::Owned(std::to_string(repo_.GetByCategory("blog").rows.size()) + " posts"));
  });
  auto read = [&] {
    http::Request req;
    req.method = "GET";
    req.path = "/blog";
    http::Response res;
    page(req, res);
    return std::string(res.body.view());
  };
  EXPECT_EQ(read(), "0 posts");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(repo_.AddDocument(Post("p")));
    const int before = builds;
    EXPECT_EQ(read(), std::to_string(i) + " posts");
    LetTheWatchLook(watch);
    EXPECT_EQ(read(), std::to_string(i) + " posts");
    EXPECT_EQ(builds, before + 1);
  }
}

}  // namespace
