// Search against the real server: the page and its fragment, what is found
// and what never is, hostile posts and hostile queries, paging, and edits
// made past the server with SQLite itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;

// Sent to ask for the bare fragment instead of the whole page. Most hit counts below are made on
// this form.
const testing_support::HeaderList kHtmx = {{"HX-Request", "true"}};

// Runs `sql` on the site's database through a connection of our own, as
// the sqlite3 shell would; fails the test on an error.
void runSql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  // The create flag matters to SearchStartup, which runs this before its server has started and
  // may have no database file yet. A failed ASSERT only returns from this helper, so the caller's
  // next lines still run.
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  // The server may hold a lock on the same file; SQLite then retries for up to 5 s before it
  // reports busy.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
  // sqlite3_free takes a null pointer, so the success case needs no branch. The message has to be
  // freed after the check above has printed it.
  sqlite3_free(message);
  sqlite3_close(db);
}

// How many result articles a search page shows.
int hits(const std::string& body) {
  // Counts the class attribute text, not parsed elements. Each search resumes one character past
  // the last match, so the loop moves on and ends at npos with the count, which is 0 for a page
  // without results.
  int n = 0;
  for (std::size_t at = body.find("class=\"search-hit\""); at != std::string::npos;
       at = body.find("class=\"search-hit\"", at + 1)) {
    ++n;
  }
  return n;
}

// Polls `url` until its body holds `text` or 10 s pass; the last answer.
FetchResult waitForText(const std::string& url, const std::string& text) {
  // A steady clock keeps the 10 s limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first fetch comes before any sleep, so an answer that is already right returns at once.
  // After a timeout the last answer comes back without a failure of its own, so callers must check
  // what they got.
  FetchResult got = Fetch("GET", url, kHtmx);
  while (got.body.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = Fetch("GET", url, kHtmx);
  }
  return got;
}

// One server and one set of posts serve all tests of this suite, so a test that adds a post must
// use words the others do not count. Quince is deleted again by its test; Medlar stays, but no
// other test searches for it.
class SearchSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    url_ = server_->StartSite();
    admin_ = new Admin(testing_support::LoginAdmin(url_));
    // The word lantern is put in a creative, a homepage and a configuration post here, and in a
    // draft and a later post below. Only the creative one may be found, which is why
    // OnlyPublicPostsAndEverythingEscaped expects exactly one hit.
    const testing_support::PostFields posts[] = {
        {.title = "Crème brûlée",
         .created = "2024-01-02 10:00:00",
         .body = "A *dessert* of cream.",
         .category = "blog"},
        {.title = "<b>Bold</b> & co",
         .created = "",
         .body = "A lantern &lt;script&gt;alert(1)&lt;/script&gt; <img src=x onerror=alert(2)> 1 < 2",
         .category = "creative"},
        {.title = "Home", .created = "", .body = "lantern of the home page", .category = "homepage"},
        {.title = "Settings", .created = "", .body = "lantern settings", .category = "configuration"},
    };
    for (const auto& post : posts) ASSERT_EQ(testing_support::AddPost(*admin_, post).status, 200);
    // Neither a draft nor a post scheduled for later is found.
    for (const char* json :
         {R"({"title":"Draft","body":"lantern draft","category":"blog","state":"draft"})",
          R"({"title":"Later","body":"lantern later","category":"blog","state":"scheduled",)"
          R"("publish_at":"2999-01-01T00:00:00Z"})"}) {
      // The string_view picks the form of AddPost that takes ready JSON, which is how state and
      // publish_at get into the request.
      ASSERT_EQ(testing_support::AddPost(*admin_, std::string_view(json)).status, 200) << json;
    }
    // 25 posts make one full page of 20 and a second of 5, the counts PagesOfTwenty relies on.
    // Another post with the word pebble would break them.
    for (int i = 0; i < 25; ++i) {
      ASSERT_EQ(testing_support::AddPost(*admin_, {.title = "Pebble " + std::to_string(i),
                                                   .created = "",
                                                   .body = "a smooth pebble from the river",
                                                   .category = "blog"})
                    .status,
                200);
    }
  }
  static void TearDownTestSuite() {
    delete admin_;
    delete server_;
  }
  // The query goes into the address exactly as given, so callers encode it themselves. The hostile
  // cases need this: a broken escape such as %zz must reach the server unrepaired.
  static std::string Search(const std::string& query) { return url_ + "/search?" + query; }

  static ServerProcess* server_;
  static std::string url_;
  static Admin* admin_;
};

ServerProcess* SearchSite::server_ = nullptr;
std::string SearchSite::url_;
Admin* SearchSite::admin_ = nullptr;

TEST_F(SearchSite, FullPageAndFragment) {
  // The query has no accents and the stored title does, so a hit shows that accents are ignored in
  // matching, while the marks below must still wrap the title's own accented letters.
  const FetchResult page = Fetch("GET", Search("q=creme+brulee"));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<!DOCTYPE html>"));
  EXPECT_THAT(page.body, HasSubstr("<mark>Crème</mark> <mark>brûlée</mark>"));
  EXPECT_THAT(page.body, HasSubstr("value=\"creme brulee\""));  // the bar's box shows the words
  EXPECT_THAT(page.body, HasSubstr("<title>Search: creme brulee"));
  // The same address gives a page or a fragment depending on this request header, so a cache has
  // to keep the two apart.
  EXPECT_THAT(page.Header("Vary").value_or(""), HasSubstr("HX-Request"));

  const FetchResult fragment = Fetch("GET", Search("q=creme+brulee"), kHtmx);
  EXPECT_EQ(fragment.status, 200);
  EXPECT_THAT(fragment.body, Not(HasSubstr("<html")));
  EXPECT_THAT(fragment.body, HasSubstr("hx-get=\"/writing/"));
  EXPECT_EQ(hits(fragment.body), 1);

  // The bar of every full page carries the box: a plain GET form, live with htmx.
  const FetchResult home = Fetch("GET", url_ + "/");
  EXPECT_THAT(home.body, HasSubstr("action=\"/search\" method=\"get\""));
  EXPECT_THAT(home.body, HasSubstr("hx-trigger=\"input changed delay:300ms, search\""));
}

TEST_F(SearchSite, OnlyPublicPostsAndEverythingEscaped) {
  const FetchResult found = Fetch("GET", Search("q=lantern"), kHtmx);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(hits(found.body), 1);  // not the home page's text, configuration, a draft or a later post
  EXPECT_THAT(found.body, HasSubstr("&lt;b&gt;Bold&lt;/b&gt; &amp; co"));
  // The body was stored with these entities already written. They must come out escaped exactly
  // once: neither turned into a live tag nor doubled into &amp;lt;.
  EXPECT_THAT(found.body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(found.body, HasSubstr("1 &lt; 2"));
  EXPECT_THAT(found.body, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(found.body, Not(HasSubstr("<img src=x")));
  EXPECT_THAT(found.body, HasSubstr("<mark>lantern</mark>"));
}

TEST_F(SearchSite, HostileQueriesAreAnsweredNever500) {
  // Both queries are too long, but they are refused differently: 1 KB still gets through as a
  // request and is answered 400, while 10 KB is answered 414.
  const std::string one_kb = "q=" + std::string(1024, 'a');
  const std::string ten_kb = "q=" + std::string(10 * 1024, 'a');
  const struct {
    std::string query;
    long status;
    const char* says;
  } cases[] = {
      {"q=%22", 200, "No results."},
      {"q=AND", 200, "No results."},
      {"q=*", 200, "No results."},
      {"q=lantern+OR", 200, "No results."},
      {"q=NEAR(lantern)", 200, "No results."},
      {"q=title%3Alantern", 200, "No results."},
      {"q=%01%02%7F", 200, "Type a word"},
      {"q=", 200, "Type a word"},
      {"", 200, "Type a word"},
      {one_kb, 400, "too long"},
      {ten_kb, 414, "too long"},  // refused with the request's head
      {"q=%FF%FE", 400, "not readable text"},
      {"q=%zz", 400, "not readable text"},
      {"q=lantern&page=0", 400, "no such page"},
      {"q=lantern&page=-1", 400, "no such page"},
      {"q=lantern&page=two", 400, "no such page"},
      {"q=lantern&page=99999999999999999999", 400, "no such page"},
      {"q=lantern&page=2", 200, "No more results."},
  };
  // Words and signs of the full-text query language must count as plain search text: "lantern OR"
  // finds nothing, although lantern alone has a hit. Page 2 of lantern is a valid page past the
  // single hit, hence 200, while the twenty-digit page number does not fit in 64 bits and must be
  // refused, not wrapped.
  for (const auto& c : cases) {
    for (const bool htmx : {false, true}) {
      const FetchResult got = Fetch("GET", Search(c.query), htmx ? kHtmx : testing_support::HeaderList{});
      // Only the first 40 characters are printed, or a failure of the 10 KB case would flood the
      // log.
      EXPECT_EQ(got.status, c.status) << c.query.substr(0, 40) << (htmx ? " (htmx)" : "");
      EXPECT_THAT(got.body, HasSubstr(c.says)) << c.query.substr(0, 40);
    }
  }
}

TEST_F(SearchSite, PagesOfTwenty) {
  const FetchResult first = Fetch("GET", Search("q=pebble"), kHtmx);
  EXPECT_EQ(hits(first.body), 20);
  // The ampersand is written as &amp; because the address stands inside an HTML attribute.
  EXPECT_THAT(first.body, HasSubstr("rel=\"next\" href=\"/search?q=pebble&amp;page=2\""));
  EXPECT_THAT(first.body, Not(HasSubstr("rel=\"prev\"")));
  const FetchResult second = Fetch("GET", Search("q=pebble&page=2"), kHtmx);
  EXPECT_EQ(hits(second.body), 5);
  // The link back to the first page has no page parameter, so page 1 keeps a single address.
  EXPECT_THAT(second.body, HasSubstr("rel=\"prev\" href=\"/search?q=pebble\""));
  EXPECT_THAT(second.body, Not(HasSubstr("rel=\"next\"")));
}

TEST_F(SearchSite, EditsThroughTheSiteShowAtOnce) {
  ASSERT_EQ(testing_support::AddPost(
                *admin_, {.title = "Quince", .created = "", .body = "quince jam", .category = "blog"})
                .status,
            200);
  EXPECT_EQ(hits(Fetch("GET", Search("q=quince"), kHtmx).body), 1);
  // The search has just one hit, so the first id in its answer is the one of the Quince post.
  const std::vector<std::string> ids = testing_support::Uuids(Fetch("GET", Search("q=quince"), kHtmx).body);
  ASSERT_FALSE(ids.empty());
  const FetchResult removed = Fetch("DELETE", url_ + "/admin/posts/" + ids[0], admin_->CookieHeader());
  ASSERT_EQ(removed.status, 200) << removed.body;
  // Asked once, without polling: the removal must show in the very next search.
  EXPECT_EQ(hits(Fetch("GET", Search("q=quince"), kHtmx).body), 0);
}

// An edit with SQLite itself, past the server: found at once by its raw
// text, then by its plain text once the server has re-derived it.
TEST_F(SearchSite, OutsideEditsAreFound) {
  // The odd word stands only in the link's address, not in its visible text, so it tells a match
  // on the raw body from one on the plain text.
  runSql(server_->work().File("sqlite.db"),
         "INSERT INTO posts(id, title, created, body, category, sample) VALUES ('00000000-0000-4000-8000-"
         "000000000001', 'Medlar', '', 'a [medlar](https://example.org/linkaddressword)', 'blog', '')");
  EXPECT_EQ(hits(Fetch("GET", Search("q=medlar"), kHtmx).body), 1);
  // Here the wait is for a hit to go away. The address word can match while the raw text is
  // indexed, and stops matching once only the visible text is.
  const FetchResult refined = waitForText(Search("q=linkaddressword"), "No results.");
  EXPECT_THAT(refined.body, HasSubstr("No results."));
  // The post itself must still be found by its visible text, so the empty answer above cannot come
  // from the row having dropped out of the index.
  EXPECT_EQ(hits(Fetch("GET", Search("q=medlar"), kHtmx).body), 1);
}

// A database written before the index existed gets one when the server
// starts, without keeping the server from answering meanwhile.
TEST(SearchStartup, OldDatabaseIsIndexedInTheBackground) {
  ServerProcess server;
  std::string rows;
  // 300 rows at 20 a page fill exactly 15 pages. Page 15 holds hits 281 to 300, so it stays empty
  // until more than 280 rows are found.
  for (int i = 0; i < 300; ++i) {
    rows += (rows.empty() ? "" : ",") + std::string("('old-") + std::to_string(i) + "', 'Old " +
            std::to_string(i) + "', '', '**Juniper** berries " + std::to_string(i) + "', 'blog', '')";
  }
  // The table must exist before StartSite, so that the server meets posts it did not write and has
  // no index for.
  runSql(server.work().File("sqlite.db"),
         "CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
         "title TEXT NOT NULL, created TEXT NOT NULL, body TEXT NOT NULL, category TEXT NOT NULL, "
         "sample TEXT NOT NULL); INSERT INTO posts(id, title, created, body, category, sample) VALUES " +
             rows);
  const std::string url = server.StartSite();
  // Asked right after the start and without polling, so the site must answer whether or not the
  // indexing is done.
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
  const FetchResult found = waitForText(url + "/search?q=juniper&page=15", "class=\"search-hit\"");
  // A full last page means that all 300 old rows are in the index.
  EXPECT_EQ(hits(found.body), 20);
}

}  // namespace
