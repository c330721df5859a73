// Reliability of the real server: many writers and readers at once, a kill
// in the middle of acknowledged writes, slow clients, and faults of the
// image directory, the database and the templates.
//
// Every load here is bounded in count and in time and ends by itself; no
// assertion is about speed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/site_probe.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Puts real server processes under load, kills one, holds connections open and breaks the files a
// server depends on, then checks what it answered against what the database and the disk hold. In
// the load tests, threads running Work send requests with unique keys and record the outcome in a
// shared Ledger; once they are joined, every acknowledged key must be found in the database. The
// fault tests cause one failure at a time and check that the affected request fails while other
// pages are still served.
const HeaderList kJson = {{"Content-Type", "application/json"}};

// A multipart body built by hand. The line break before a boundary belongs to the boundary, not to
// the file, so exactly `bytes` is stored, which the size check of the load test relies on. `bytes`
// must not contain the boundary itself.
std::string Upload(const std::string& title, const std::string& bytes) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" + title +
         "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nd\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" +
         bytes + "\r\n--XyZ--\r\n";
}

HeaderList uploadHeaders(const std::string& token) {
  // The boundary named here must be the one Upload() writes.
  return probe::Session(token, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
}

// The values of one column, as a set.
std::set<std::string> columnSet(const std::string& db_path, const std::string& sql) {
  // A failed query reads as an empty set, so the keys looked up in it are reported as lost.
  const auto rows = probe::Db(db_path).Column(sql);
  return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>{};
}

// What the writers of a load got acknowledged, and what went wrong.
struct Ledger {
  // Guards everything below while workers run. The tests read the lists without it, which is sound
  // only after all workers have been joined.
  std::mutex mu;
  std::vector<std::string> menu_texts;
  std::vector<std::string> post_titles;
  std::vector<std::string> image_titles;
  std::vector<std::string> failures;  // "what: status body"
  int locked = 0;                     // failures that name the busy database
  int posts_refused = 0;              // "Update Failed!", which names no cause

  // Empty when nothing went wrong, so comparing it with "" prints each failure when the check does
  // not hold.
  std::string Failures() {
    std::lock_guard lock(mu);
    std::string out;
    for (const std::string& f : failures) out += f + "\n";
    return out;
  }
  // `list` must be one of this ledger's own lists, as the lock covers no other.
  void Ack(std::vector<std::string>& list, std::string key) {
    std::lock_guard lock(mu);
    list.push_back(std::move(key));
  }
  // Sorts an unsuccessful answer into three kinds. A busy database may refuse a write under load,
  // and such a write was never acknowledged, so it is counted apart; what remains is a failure of
  // the test.
  void Fail(const std::string& what, const FetchResult& r) {
    std::lock_guard lock(mu);
    if (r.body.find("database is locked") != std::string::npos) {
      ++locked;
      return;
    }
    if (r.status == 400 && r.body.find("Update Failed!") != std::string::npos) {
      ++posts_refused;
      return;
    }
    failures.push_back(what + ": " + std::to_string(r.status) + " " + r.error + " " + r.body.substr(0, 160));
  }
};

enum class Role { kPosts, kMenu, kUploads, kReader };

// One worker of a load: sends its kind of request until `stop` or until
// it has sent `max_requests`.
void Work(Role role, int worker, const std::string& url, const std::string& token, Ledger& ledger,
          const std::atomic<bool>& stop, int max_requests, bool stop_on_transport_error = false) {
  const HeaderList json_session = probe::Session(token, kJson);
  // `stop` is looked at only between requests, so one that is under way is finished and recorded.
  // `n` also grows after a failure, so a key is never sent twice.
  for (int n = 0; n < max_requests && !stop.load(); ++n) {
    // The tenth request of worker 3 has the key "w3-9". Unique keys let one lookup in the database
    // stand for one write, and they need no escaping in JSON.
    const std::string key = "w" + std::to_string(worker) + "-" + std::to_string(n);
    FetchResult r;
    switch (role) {
      case Role::kPosts:
        r = Fetch("POST", url + "/admin/posts", json_session,
                  R"({"title":")" + key + R"(","body":"body of )" + key +
                      R"(","category":"blog","created":"now"})");
        // Noted only after the answer has come: the ledger holds what the server promised, not
        // what was sent.
        if (r.status == 200) ledger.Ack(ledger.post_titles, key);
        break;
      case Role::kMenu:
        r = Fetch("POST", url + "/admin/menu", json_session, R"({"link":"/x","text":")" + key + R"("})");
        if (r.status == 200) ledger.Ack(ledger.menu_texts, key);
        break;
      case Role::kUploads:
        // The size is checked later against the file on disk, so both places must say 2048.
        r = Fetch("POST", url + "/admin/upload", uploadHeaders(token), Upload(key, std::string(2048, 'i')));
        if (r.status == 200) ledger.Ack(ledger.image_titles, key);
        break;
      case Role::kReader: {
        // The last page belongs to the administration area, so the reader sends the session with
        // all its requests.
        static const char* kPages[] = {"/", "/blog", "/digital", "/admin/posts/all"};
        r = Fetch("GET", url + kPages[n % 4], probe::Session(token));
        break;
      }
    }
    // Status 0 means that no HTTP answer came. After a kill that is expected, and it is unknown
    // whether the write was stored, so it is recorded neither as acknowledged nor as failed.
    if (r.status == 0 && stop_on_transport_error) return;
    if (r.status != 200) ledger.Fail(key, r);
  }
}

// --- concurrency ------------------------------------------------------------------

TEST(Reliability, ConcurrentWritersAndReadersLoseNothing) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());

  // The workers hold references to these and to the address and token, so they have to be joined
  // before this scope ends.
  Ledger ledger;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  constexpr Role kRoles[] = {Role::kPosts, Role::kMenu, Role::kUploads, Role::kReader};
  // Workers 0 and 4 add posts, 1 and 5 menu items, 2 and 6 upload, 3 and 7 read: two of a kind, so
  // that equal writes compete as well as different ones.
  for (int i = 0; i < 8; ++i) {
    // std::thread copies its arguments unless they are wrapped in ref or cref. Default arguments
    // do not apply through a function pointer, hence the explicit false.
    workers.emplace_back(Work, kRoles[i % 4], i, std::cref(url), std::cref(token), std::ref(ledger),
                         std::cref(stop), 400, false);
  }
  std::this_thread::sleep_for(2s);
  stop = true;
  // No ASSERT may stand between starting the threads and this line: it would return with threads
  // still joinable, and destroying those ends the process.
  for (auto& w : workers) w.join();

  EXPECT_EQ(ledger.Failures(), "");
  RecordProperty("acknowledged", std::to_string(ledger.post_titles.size()) + " posts, " +
                                     std::to_string(ledger.menu_texts.size()) + " menu items, " +
                                     std::to_string(ledger.image_titles.size()) + " images; " +
                                     std::to_string(ledger.locked) + " locked");
  // A post refused by the store shows only "Update Failed!"; that counts
  // as a busy database only when the server met one.
  if (ledger.posts_refused > 0) {
    EXPECT_THAT(server.Stdout() + server.Stderr(), HasSubstr("database is locked"))
        << ledger.posts_refused << " posts refused";
  }
  // Without any acknowledged write the loops below would check nothing and pass.
  EXPECT_FALSE(ledger.post_titles.empty());
  EXPECT_FALSE(ledger.menu_texts.empty());
  EXPECT_FALSE(ledger.image_titles.empty());

  const std::string db = server.work().File("sqlite.db");
  // Read straight from the file while the server still runs.
  EXPECT_EQ(probe::IntegrityCheck(db), "ok");
  const auto menu = columnSet(db, "SELECT text FROM menu");
  // Checked in one direction only: an acknowledged write must be there, while a stored one that
  // was never acknowledged is allowed.
  for (const auto& key : ledger.menu_texts) EXPECT_TRUE(menu.count(key)) << "menu item " << key << " lost";
  const auto posts = columnSet(db, "SELECT title FROM posts");
  for (const auto& key : ledger.post_titles) EXPECT_TRUE(posts.count(key)) << "post " << key << " lost";
  const auto images = columnSet(db, "SELECT title FROM images");
  for (const auto& key : ledger.image_titles) EXPECT_TRUE(images.count(key)) << "image " << key << " lost";
  // Every recorded image has its file, whole.
  for (const std::string& location : columnSet(db, "SELECT location FROM images")) {
    std::error_code ec;
    // With an error code file_size does not throw; for a missing file it returns the largest
    // value, which fails the comparison, and the message says why.
    EXPECT_EQ(fs::file_size(location, ec), 2048u) << location << " " << ec.message();
  }
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
}

// --- crash safety -------------------------------------------------------------------

TEST(Reliability, AcknowledgedWritesSurviveAKill) {
  ServerProcess server;
  // Not const, since the restart below assigns it again. The workers read it by reference, so that
  // may happen only after they are joined.
  std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());

  Ledger ledger;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  // Even workers add posts, odd ones menu items. The last argument makes a worker leave at the
  // first request without an answer instead of repeating it up to 2000 times.
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back(Work, i % 2 ? Role::kMenu : Role::kPosts, i, std::cref(url), std::cref(token),
                         std::ref(ledger), std::cref(stop), 2000, true);
  }
  // Kill in the middle of the burst, then let the writers notice.
  std::this_thread::sleep_for(700ms);
  // The kill comes before `stop`: the other way round the writers could finish their requests, and
  // nothing would be interrupted.
  server.Kill();
  stop = true;
  for (auto& w : workers) w.join();
  // With both lists empty the test would prove nothing about surviving a kill.
  ASSERT_FALSE(ledger.menu_texts.empty() && ledger.post_titles.empty())
      << "nothing was written before the kill";
  RecordProperty("acknowledged before the kill",
                 std::to_string(ledger.post_titles.size() + ledger.menu_texts.size()));
  // Requests cut off by the kill are not in here, so an entry is a bad answer the server really
  // gave.
  EXPECT_EQ(ledger.Failures(), "");

  // The same working directory, so the same sqlite.db (and any journal).
  url = server.StartSite();
  const std::string db = server.work().File("sqlite.db");
  // A write was probably cut short, so the file itself is checked before its rows are trusted.
  EXPECT_EQ(probe::IntegrityCheck(db), "ok");
  const auto menu = columnSet(db, "SELECT text FROM menu");
  for (const auto& key : ledger.menu_texts) EXPECT_TRUE(menu.count(key)) << "menu item " << key << " lost";
  const auto posts = columnSet(db, "SELECT title FROM posts");
  for (const auto& key : ledger.post_titles) EXPECT_TRUE(posts.count(key)) << "post " << key << " lost";

  // Sessions end with the process; the restarted server takes new writes.
  const std::string again = probe::Login(url);
  ASSERT_FALSE(again.empty());
  // Shows that the kill left no lock behind that would refuse new writes.
  EXPECT_EQ(
      Fetch("POST", url + "/admin/menu", probe::Session(again, kJson), R"({"link":"/a","text":"after"})")
          .status,
      200);
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
}

// --- slow clients -------------------------------------------------------------------

TEST(Reliability, SlowClientsDoNotStopOthers) {
  ServerProcess server;
  const std::string url = server.StartSite();

  constexpr int kSlowClients = 200;
  std::vector<int> slow;
  // They come from another address than the client below: one address
  // gets only its share of the connections.
  for (int i = 0; i < kSlowClients; ++i) {
    const int fd = probe::ConnectLoopback(server.port(), "127.0.0.2");
    ASSERT_GE(fd, 0) << "connection " << i;
    slow.push_back(fd);
    // The empty line that ends the headers is missing, so the server has to keep waiting for the
    // rest of the request.
    probe::SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }

  // Bounds the wait for a page: if the slow clients held up the server, the fetch would fail after
  // two seconds instead of hanging the test.
  FetchOptions prompt;
  prompt.timeout_ms = 2000;
  for (int second = 0; second < 3; ++second) {
    // One more complete header line in each round: the connection stays active, but the request is
    // still unfinished.
    for (int fd : slow) probe::SendAll(fd, "X-Slow-" + std::to_string(second) + ": still here\r\n");
    const FetchResult home = Fetch("GET", url + "/", {}, {}, prompt);
    EXPECT_EQ(home.status, 200) << "with " << kSlowClients << " slow clients, second " << second << ": "
                                << home.error;
    std::this_thread::sleep_for(1s);
  }
  for (int fd : slow) close(fd);
  // The server must also get over 200 connections closed in the middle of a request.
  EXPECT_EQ(Fetch("GET", url + "/", {}, {}, prompt).status, 200);
}

// --- faults ---------------------------------------------------------------------------

TEST(Reliability, BrokenImageDirectoryAnswersRedAndServes) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());
  const std::string images = server.work().File("images");
  const std::string db = server.work().File("sqlite.db");

  // Tries one upload against the current state of the directory, then two pages. No upload in this
  // test succeeds, so the count of images must be 0 after each fault, not merely unchanged.
  const auto expect_refused = [&](const std::string& what) {
    const FetchResult r = Fetch("POST", url + "/admin/upload", uploadHeaders(token), Upload("t", "bytes"));
    EXPECT_EQ(r.status, 500) << what << ": " << r.body;
    EXPECT_THAT(r.body, HasSubstr("red")) << what;
    EXPECT_THAT(r.body, Not(HasSubstr("Update Successful"))) << what;
    EXPECT_EQ(probe::RowCounts(db)["images"], 0) << what << " recorded an image without its file";
    EXPECT_EQ(Fetch("GET", url + "/").status, 200) << what;
    EXPECT_EQ(Fetch("GET", url + "/digital").status, 200) << what;
  };

  fs::remove_all(images);
  expect_refused("a missing image directory");

  server.work().Write("images", "a file where the directory was");
  expect_refused("a file in place of the directory");

  if (geteuid() != 0) {  // root writes through permissions
    // The previous step left a plain file under this name, and a directory cannot be created over
    // it.
    fs::remove(images);
    fs::create_directory(images);
    // Read and execute allow listing and entering the directory, but not creating a file in it.
    fs::permissions(images, fs::perms::owner_read | fs::perms::owner_exec);
    expect_refused("a read-only image directory");
    fs::permissions(images, fs::perms::owner_all);
  }
}

TEST(Reliability, DatabaseLockedByAnotherProcessFailsTheWriteOnly) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());
  const std::string db_path = server.work().File("sqlite.db");

  // Another process holds the write lock; readers may still read.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock now; a plain BEGIN would wait for the first write and lock
  // nothing.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The request blocks while the server waits for the lock, so it runs on its own thread and
  // leaves this one free to fetch a page meanwhile.
  auto write = std::async(std::launch::async, [&] {
    return Fetch("POST", url + "/admin/menu", probe::Session(token, kJson),
                 R"({"link":"/l","text":"locked out"})");
  });
  // Pages go on while the write waits out the busy timeout.
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
  // Waits until the server has given up. The lock must be held up to here: released earlier, it
  // would let the write through.
  const FetchResult refused = write.get();
  EXPECT_EQ(refused.status, 400) << refused.error;
  EXPECT_THAT(refused.body, HasSubstr("database is locked"));

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The refused write must not be carried out later, once the lock is free.
  EXPECT_EQ(columnSet(db_path, "SELECT text FROM menu").count("locked out"), 0u);
  // The same session writes again, so the earlier refusal was due to the lock alone.
  EXPECT_EQ(
      Fetch("POST", url + "/admin/menu", probe::Session(token, kJson), R"({"link":"/l","text":"let in"})")
          .status,
      200);
  EXPECT_EQ(columnSet(db_path, "SELECT text FROM menu").count("let in"), 1u);
}

TEST(Reliability, DeletedTemplateFailsItsPageOnly) {
  const char* built = std::getenv("BRISEL_WEBROOT");
  ASSERT_NE(built, nullptr) << "BRISEL_WEBROOT is not set";
  ServerProcess server;
  const std::string root = server.work().File("webroot");
  // The test deletes a template, so it works on a copy and leaves the built one whole for other
  // tests.
  fs::copy(built, root, fs::copy_options::recursive);
  SiteOptions options;
  options.args = {"-fs"};
  options.env_file = {{"WEB_ROOT", root}};
  const std::string url = server.StartSite(options);
  // The page works before the deletion, so the 500 below comes from the missing template. It has
  // also been served once, so an answer kept from this view would show as a 200.
  ASSERT_EQ(Fetch("GET", url + "/digital").status, 200);

  fs::remove(root + "/html/digital_art.html");
  EXPECT_EQ(Fetch("GET", url + "/digital").status, 500);
  // The home page, the blog and the stylesheet do not need the deleted template and must not be
  // drawn into the failure.
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
  EXPECT_EQ(Fetch("GET", url + "/blog").status, 200);
  EXPECT_EQ(Fetch("GET", url + "/api/v1/cdn/custom.css").status, 200);
}

}  // namespace
