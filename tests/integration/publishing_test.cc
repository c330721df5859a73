// The feed, the sitemap and robots.txt of a running site, read by the
// software that reads them in the wild: feedparser, xmllint and Python's
// robots.txt parser (through publishing_check.py), with the raw bytes
// checked beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;

// Starts one site with a fixed public address, fills it with posts that differ in category, date
// format and hostile content, and checks what it publishes for feed readers and crawlers. Bodies
// fetched from the server are saved to a temporary file, handed to an outside parser through the
// shell, and come back as JSON to compare. The suite shares the server and a map from title to
// identifier, so the tests only read; the expected orders and counts depend on the order in which
// the setup adds the posts. Two further tests start servers of their own to check how the public
// address is chosen.
constexpr std::string_view kSite = "https://example.org/site";
constexpr std::string_view kHostileTitle = "<script>alert(\"t\")</script> & ]]> \x01\x1b end";
// The same title after the feed has dropped the two control characters; the spaces that stood on
// either side of them now meet, hence two in a row.
constexpr std::string_view kHostileTitleRead = "<script>alert(\"t\")</script> & ]]>  end";
// The closing tags would end the entry early if they reached the XML unescaped.
constexpr std::string_view kHostileBody = "<b>raw</b> & ]]> </content></entry> \x02 [x](javascript:1)";
// As many as the feed holds, so the posts added after these must push the oldest ones out of it.
constexpr int kBlogPosts = 20;

// A status of -1 stands for a command that could not be started or did not exit by itself, so a
// check for 0 fails in both cases.
struct Command {
  int status = -1;
  std::string out;
};

// Runs a shell command line; its standard output and exit status.
Command run(const std::string& line) {
  Command c;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return c;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) c.out.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not the exit code; a child ended by a signal has no exit code and
  // counts as -1.
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

// Debian's own interpreter, which python3-feedparser installs into.
std::string checkScript() {
  // Without the variable the script is looked for below the current directory.
  const char* dir = std::getenv("BRISEL_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tests/integration/publishing_check.py";
}

// publishing_check.py's answer about `body` (saved to a file), parsed.
json check(const testing_support::TempDir& tmp, const std::string& mode, const std::string& body,
           const std::string& extra = "") {
  tmp.Write(mode, body);
  // Nothing is quoted, so the shell splits `extra` into separate arguments, which the robots test
  // uses to pass a list of paths. Callers must therefore pass words without shell characters.
  const Command c =
      run("/usr/bin/python3 " + checkScript() + " " + mode + " " + tmp.File(mode) + " " + extra);
  EXPECT_EQ(c.status, 0) << mode << ": " << c.out;
  // With exceptions off, output that is not JSON gives a discarded value. It is no object, so the
  // callers' is_object() assertion fails and prints the body.
  return json::parse(c.out, nullptr, false);
}

// The exit status is 0 only for well-formed XML. The messages are captured with the output and
// dropped, so a failure shows the status alone.
int Xmllint(const testing_support::TempDir& tmp, const std::string& body) {
  tmp.Write("lint.xml", body);
  return run("xmllint --noout " + tmp.File("lint.xml") + " 2>&1").status;
}

// One site for the suite: posts of every category, added in this order.
class PublishingTest : public testing::Test {
 protected:
  // Runs once before the first test. The posts go in through the server's own administration; only
  // the row that needs raw bytes is written straight to the database, after them, which makes it
  // the newest.
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    // The address is configured with a trailing slash, while the expected links have a single
    // slash after it: the server must not double it.
    const std::string base = server_->StartSite({.env_file = {{"SITE_URL", std::string(kSite) + "/"}}});
    const testing_support::Admin admin = testing_support::LoginAdmin(base);
    base_ = new std::string(base);

    using testing_support::PostFields;
    std::vector<PostFields> posts;
    // These share one creation time, later than the dates of the posts added after them. A feed
    // sorted by date would therefore put them first, and the order test would fail.
    for (int i = 1; i <= kBlogPosts; ++i) {
      posts.push_back({.title = "Blog " + std::to_string(i),
                       .created = "2025-01-01 00:00:00 +0000 UTC",
                       .body = "post " + std::to_string(i),
                       .category = "blog"});
    }
    // clang-format off
    const std::vector<PostFields> more = {
        {.title = "Poem", .created = "a while ago", .body = "roses", .category = "creative"},
        {.title = std::string(kHostileTitle), .created = "2024-03-01 12:00:00 +0100 CET", .body = std::string(kHostileBody), .category = "technical"},
        {.title = "Home", .created = "c", .body = "home", .category = "homepage"},
        {.title = "Settings", .created = "c", .body = "hidden", .category = "configuration"},
        {.title = "Wrong case", .created = "c", .body = "x", .category = "Blog"},
        {.title = "First", .created = "2024-01-02 03:04:05.5 +0000 UTC", .body = "# Hi\n\n**bold** [text](/x)", .category = "blog"},
    };
    // clang-format on
    posts.insert(posts.end(), more.begin(), more.end());
    for (const auto& post : posts) {
      ASSERT_EQ(testing_support::AddPost(admin, post).status, 200) << post.title;
    }

    // A title that is not UTF-8, as another program may write it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server_->work().File("sqlite.db").c_str(), &db), SQLITE_OK);
    // The server has the same file open; wait up to five seconds for its lock instead of failing
    // at once.
    sqlite3_busy_timeout(db, 5000);
    // Casting a blob to TEXT stores its bytes without checking them as UTF-8. The empty creation
    // time and the identifier that is no UUID are used by the feed test as well.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO posts(id, title, created, body, category, sample) VALUES "
                           "('Not-A-UUID', CAST(X'4261640AFF80C0' AS TEXT), '', 'b', 'blog', 'b')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, title FROM posts ORDER BY row", -1, &stmt, nullptr),
              SQLITE_OK);
    ids_ = new std::map<std::string, std::string>;
    // The map is keyed by title, so the titles above must stay distinct; a repeated one would keep
    // only the last identifier. The column pointers last until the next step, and both values are
    // copied before it.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const auto* title = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      (*ids_)[std::string(title, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)))] = id;
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  static void TearDownTestSuite() {
    delete ids_;
    delete base_;
    delete server_;
  }

  static FetchResult Get(const std::string& path) { return Fetch("GET", *base_ + path); }
  // An unknown title gives "?", so a comparison fails with a readable value instead of at()
  // throwing.
  static std::string IdOf(const std::string& title) { return ids_->count(title) ? ids_->at(title) : "?"; }

  // Not static: gtest builds a new fixture for each test, so files named after the mode do not
  // meet those of another test.
  testing_support::TempDir tmp_;
  static ServerProcess* server_;
  static std::string* base_;
  static std::map<std::string, std::string>* ids_;  // title -> identifier
};

ServerProcess* PublishingTest::server_ = nullptr;
std::string* PublishingTest::base_ = nullptr;
std::map<std::string, std::string>* PublishingTest::ids_ = nullptr;

const std::string kBadTitle = std::string("Bad\n\xFF\x80\xC0", 7);

// Checks well-formedness with xmllint first, then what feedparser understood, then the raw bytes,
// since a parser's answer alone does not show how the text was escaped.
TEST_F(PublishingTest, FeedParsesWithTheNewestTwentyPostsInOrder) {
  const FetchResult got = Get("/feed.xml");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Content-Type"), "application/atom+xml; charset=utf-8");
  EXPECT_EQ(Xmllint(tmp_, got.body), 0);

  const json feed = check(tmp_, "feed", got.body);
  ASSERT_TRUE(feed.is_object()) << got.body;
  // feedparser sets bozo when it had to recover from a malformed feed; the entries could look
  // right even then.
  EXPECT_FALSE(feed["bozo"].get<bool>()) << feed["bozo_exception"];
  EXPECT_EQ(feed["version"], "atom10");
  EXPECT_EQ(feed["title"], "brisel");
  // The feed's time is the latest among its entries, not that of the first one: entry 0 has no
  // creation time and reads as 1970, while the blog posts are from 2025.
  EXPECT_EQ(feed["updated"], "2025-01-01T00:00:00Z");
  // dump() writes no spaces and sorts the keys, so href stands before rel and the pair can be
  // matched as text.
  EXPECT_THAT(feed["links"].dump(),
              HasSubstr(R"({"href":"https://example.org/site/feed.xml","rel":"self"})"));
  EXPECT_THAT(feed["links"].dump(), HasSubstr(R"({"href":"https://example.org/site/","rel":"alternate"})"));

  // Newest first (the last added), of the three published categories only,
  // at most twenty.
  std::vector<std::string> want_titles = {"Bad\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "First",
                                          std::string(kHostileTitleRead), "Poem"};
  // Four titles are there already, so sixteen blog posts follow, from Blog 20 down to Blog 5. In
  // the first title each of the three invalid bytes has become one U+FFFD.
  for (int i = kBlogPosts; want_titles.size() < 20; --i) want_titles.push_back("Blog " + std::to_string(i));
  std::vector<std::string> titles;
  for (const json& e : feed["entries"]) titles.push_back(e["title"]);
  EXPECT_EQ(titles, want_titles);

  // Entry 0 is the row written straight to the database, so the post titled First is entry 1.
  const json& first = feed["entries"][1];
  const std::string id = IdOf("First");
  EXPECT_EQ(first["id"], "urn:uuid:" + id);
  EXPECT_EQ(first["link"], std::string(kSite) + "/writing/" + id);
  // The half second of the stored time is dropped.
  EXPECT_EQ(first["updated"], "2024-01-02T03:04:05Z");
  EXPECT_EQ(first["summary"], "Hi bold text");
  EXPECT_EQ(first["content_type"], "text/html");
  EXPECT_THAT(first["content"].get<std::string>(), HasSubstr("<strong>bold</strong>"));
  // Noon at +0100 is 11:00 in UTC.
  EXPECT_EQ(feed["entries"][2]["updated"], "2024-03-01T11:00:00Z");
  EXPECT_EQ(feed["entries"][3]["updated"], "1970-01-01T00:00:00Z");  // "a while ago"
  EXPECT_EQ(feed["entries"][4]["id"], "urn:uuid:" + IdOf("Blog 20"));

  // Hostile text stays text: nothing of it reaches the XML raw.
  const json& hostile = feed["entries"][2];
  // The parser has undone one level of escaping, so the tag is back here as part of the HTML
  // content, while the raw feed checked below holds it only as &lt;b&gt;.
  EXPECT_THAT(hostile["content"].get<std::string>(), HasSubstr("<b>raw</b>"));
  EXPECT_THAT(hostile["summary"].get<std::string>(), HasSubstr("raw & ]]>"));
  EXPECT_THAT(got.body, Not(HasSubstr("<script>")));
  EXPECT_THAT(got.body, Not(HasSubstr("<b>")));
  EXPECT_THAT(got.body, HasSubstr("&lt;b&gt;raw&lt;/b&gt;"));
  EXPECT_EQ(got.body.find('\x01'), std::string::npos);
  EXPECT_EQ(got.body.find('\xFF'), std::string::npos);

  // An identifier that is no UUID still gives a urn:uuid, and a link that
  // leads back to the post.
  const json& outside = feed["entries"][0];
  // The 5 marks a name-based UUID and [89ab] the standard variant. Such a UUID is computed from a
  // name, so it can stay the same from one request to the next.
  EXPECT_THAT(
      outside["id"].get<std::string>(),
      testing::MatchesRegex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(outside["link"], std::string(kSite) + "/writing/Not-A-UUID");
  EXPECT_EQ(outside["updated"], "1970-01-01T00:00:00Z");  // no creation time
  EXPECT_EQ(Get("/writing/Not-A-UUID").status, 200);

  // Stable: the same request gives the same bytes.
  EXPECT_EQ(Get("/feed.xml").body, got.body);
}

TEST_F(PublishingTest, SitemapListsThePagesAndEveryPublishedPost) {
  const FetchResult got = Get("/sitemap.xml");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(Xmllint(tmp_, got.body), 0);
  const json map = check(tmp_, "sitemap", got.body);
  ASSERT_TRUE(map.is_object()) << got.body;
  EXPECT_EQ(map["problems"], json::array()) << got.body;

  std::vector<std::string> locs;
  for (const json& u : map["urls"]) locs.push_back(u["loc"]);
  const std::string site(kSite);
  // The iterator range below reads five elements and must not run past the end.
  ASSERT_GE(locs.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(locs.begin(), locs.begin() + 5),
            (std::vector<std::string>{site + "/", site + "/blog", site + "/creative", site + "/technical",
                                      site + "/digital"}));
  // 5 + 20 + 4 = 29: the sitemap is not cut at twenty entries as the feed is.
  EXPECT_EQ(locs.size(), 5u + kBlogPosts + 4);  // the poem, the hostile one, First, the outsider
  const std::string all = map["urls"].dump();
  // Blog 1 is too old for the feed, so finding it here shows that the older posts are listed too.
  for (const std::string title : {"Blog 1", "Poem", "First"}) {
    EXPECT_THAT(all, HasSubstr("/writing/" + IdOf(title))) << title;
  }
  // Two categories that are not published, and "Blog" with a capital: categories are compared with
  // case.
  for (const std::string title : {"Home", "Settings", "Wrong case"}) {
    EXPECT_THAT(all, Not(HasSubstr("/writing/" + IdOf(title)))) << title;
  }
  // Keys are sorted in the dump, so lastmod comes directly before loc; matching both in one piece
  // ties the date to this post and not to another.
  EXPECT_THAT(map["urls"].dump(), HasSubstr(R"({"lastmod":"2024-01-02T03:04:05Z","loc":")" + site +
                                            "/writing/" + IdOf("First") + "\"}"));
  EXPECT_THAT(map["urls"].dump(), HasSubstr(R"({"lastmod":"2024-03-01T11:00:00Z","loc":")" + site +
                                            "/writing/" + IdOf(std::string(kHostileTitle)) + "\"}"));
}

TEST_F(PublishingTest, RobotsKeepOutOfAdminAndCdnAndNameTheSitemap) {
  const FetchResult got = Get("/robots.txt");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.Header("Content-Type"), "text/plain; charset=utf-8");
  // The first extra argument is the site's address, the rest are the paths to ask the robots.txt
  // parser about.
  const json robots = check(tmp_, "robots", got.body,
                            std::string(kSite) +
                                " / /blog /writing/x /digital /api/v1/images/x /api/v1/assets/x "
                                "/admin /admin/panel /api/v1/cdn/custom.css");
  ASSERT_TRUE(robots.is_object()) << got.body;
  // nlohmann turns a list of pairs that begin with a string into an object, so the order of the
  // paths does not matter in the comparison.
  const json want = {{"/", true},
                     {"/blog", true},
                     {"/writing/x", true},
                     {"/digital", true},
                     {"/api/v1/images/x", true},
                     {"/api/v1/assets/x", true},
                     {"/admin", false},
                     {"/admin/panel", false},
                     {"/api/v1/cdn/custom.css", false}};
  EXPECT_EQ(robots["allowed"], want);
  EXPECT_EQ(robots["sitemaps"], json::array({std::string(kSite) + "/sitemap.xml"}));
}

// The listing shows the post as plain text, so the Markdown marks must be gone as well as the
// words present.
TEST_F(PublishingTest, ListingCardsAndTheHomePage) {
  const std::string blog = Get("/blog").body;
  EXPECT_THAT(blog, HasSubstr("Hi bold text"));
  EXPECT_THAT(blog, Not(HasSubstr("**bold**")));
  EXPECT_THAT(Get("/").body,
              HasSubstr(R"(<link rel="alternate" type="application/atom+xml" href="/feed.xml">)"));
}

TEST(PublishingAddressTest, DefaultAddressComesFromDomainAndPort) {
  ServerProcess server;
  const std::string base = server.StartSite();
  const FetchResult robots = Fetch("GET", base + "/robots.txt");
  EXPECT_THAT(robots.body, HasSubstr("Disallow: /admin\nDisallow: /api/v1/cdn/\n"));
  EXPECT_THAT(robots.body,
              HasSubstr("Sitemap: http://localhost:" + std::to_string(server.port()) + "/sitemap.xml\n"));
}

// The value has a space and no scheme. StartSite throws because the server does not come up, and
// its error output can still be read afterwards.
TEST(PublishingAddressTest, UnusableSiteUrlStopsTheStart) {
  ServerProcess server;
  EXPECT_THROW(server.StartSite({.env_file = {{"SITE_URL", "example.org/no scheme"}}}), std::runtime_error);
  // The text ends after the colon, so a reason may follow without the test fixing its wording.
  EXPECT_THAT(server.Stderr(), HasSubstr("invalid SITE_URL \"example.org/no scheme\": "));
}

}  // namespace
