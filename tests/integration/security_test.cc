// The site under attack from a browser or a client that means harm: other
// sites' pages, links that leave the site, password guessing, special
// files in the served directories, and a crash in the middle of uploads.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/site_probe.h"
#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/server_process.h"
#include "support/site_client.h"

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

const HeaderList kJson = {{"Content-Type", "application/json"}};

// Compared as a whole string, so a change to the server's policy, even in its order or spacing,
// has to be made here too.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'self'; form-action 'self'; object-src 'none'";

// The first list is taken by value, so constants such as kJson stay unchanged. Headers are
// appended, not replaced: a name present in both lists is sent twice.
HeaderList With(HeaderList headers, const HeaderList& more) {
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

long rows(const std::string& db, const std::string& table) { return probe::RowCounts(db).at(table); }

// Runs sql on the site's database (which the server may be using).
void exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // The server may be writing to the same file, so SQLite retries for up to 5 s before it gives
  // up.
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The text is copied out so that the error buffer and the connection can be released before the
  // ASSERT below, which returns early on a failure. A null error, the success case, becomes an
  // empty string.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Gives bare names, hidden ones included, so a staged .upload- file left in the image directory
// shows up in the comparisons below.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

void expectSecurityHeaders(const FetchResult& r, bool tls, const std::string& what) {
  EXPECT_EQ(r.Header("Content-Security-Policy"), kPolicy) << what;
  // The check above looks at a single value and would not notice a second copy of the header.
  // Browsers enforce all policies they receive, so an extra one could tighten the page unseen.
  EXPECT_EQ(r.Headers("Content-Security-Policy").size(), 1u) << what;
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(r.Header("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(r.Header("Referrer-Policy"), "strict-origin-when-cross-origin") << what;
  if (tls) {
    EXPECT_EQ(r.Header("Strict-Transport-Security"), "max-age=31536000") << what;
  } else {
    // Over plain http the header must be absent altogether; an empty value would fail here too.
    EXPECT_EQ(r.Header("Strict-Transport-Security"), std::nullopt) << what;
  }
}

// --- headers -----------------------------------------------------------------------

struct HeaderCase {
  std::string method;
  std::string path;
  // True to send the request with the token from the login at the start of the run, false to send
  // it as a stranger.
  bool session;
  HeaderList headers;
  std::string body;
  long status;
};

// The rows cover successes, cached and compressed files, redirects, refusals and server errors,
// since each may be built by different code. The order matters for the repeated custom.css, which
// can come from the cache only because the row before has just asked for it.
std::vector<HeaderCase> headerCases() {
  return {
      {"GET", "/", false, {}, "", 200},
      {"GET", "/blog", false, {}, "", 200},
      {"GET", "/login", false, {}, "", 200},
      {"GET", "/api/v1/cdn/custom.css", false, {}, "", 200},
      // the same file again, answered from the cache
      {"GET", "/api/v1/cdn/custom.css", false, {}, "", 200},
      {"GET", "/api/v1/cdn/htmx.min.js", false, {{"Accept-Encoding", "gzip"}}, "", 200},
      {"GET", "/api/v1/cdn/missing.css", false, {}, "", 500},
      {"GET", "/api/v1/assets/missing.png", false, {}, "", 404},
      {"GET", "/api/v1/images/missing", false, {}, "", 500},
      {"GET", "/nowhere", false, {}, "", 404},
      {"GET", "/blog/", false, {}, "", 301},
      {"GET", "/admin/panel", false, {}, "", 302},
      {"GET", "/admin/panel", true, {}, "", 200},
      {"POST", "/login", false, kJson, R"({"username":"nobody","password":"x"})", 400},
      {"POST", "/admin/menu", true, With(kJson, {{"Sec-Fetch-Site", "cross-site"}}), "{}", 403},
  };
}

TEST(SecurityHeaders, OnEveryAnswerAndStrictTransportOnlyOverTls) {
  // Each round has its own server, and the same table runs over both schemes; only the expected
  // Strict-Transport-Security header differs.
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    ServerProcess server;
    SiteOptions options;
    FetchOptions fetch;
    if (tls) {
      testing_support::WriteLocalhostKeyPair(server.work(), "chain.pem", "key.pem");
      options.env_file = {{"SSL_MODE", "ON"},
                          {"CHAIN", server.work().File("chain.pem")},
                          {"KEY", server.work().File("key.pem")}};
      // The client gets the server's own chain as its CA file, so that it can accept a certificate
      // no public authority has signed. Every https fetch below has to pass these options.
      fetch.cacert = server.work().File("chain.pem");
    }
    server.StartSite(options);
    // The https address uses the name localhost because the key pair is written for that name, and
    // a certificate is checked against the host in the address.
    const std::string url =
        (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server.port());
    const FetchResult login = Fetch("POST", url + "/login", kJson,
                                    std::string(R"({"username":")") + testing_support::kSiteUsername +
                                        R"(","password":")" + testing_support::kSitePassword + R"("})",
                                    fetch);
    ASSERT_EQ(login.status, 200) << login.error;
    expectSecurityHeaders(login, tls, "POST /login");
    const std::string cookie = login.Header("Set-Cookie").value_or("");
    // Takes what stands between the first equals sign and the first semicolon. For "name=abc;
    // Path=/" these are at 4 and 8, so 8 - 4 - 1 = 3 characters from position 5 give abc. An empty
    // cookie gives an empty token.
    const std::string token = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);

    for (const HeaderCase& c : headerCases()) {
      const std::string what = c.method + " " + c.path;
      const HeaderList headers = c.session ? probe::Session(token, c.headers) : c.headers;
      const FetchResult r = Fetch(c.method, url + c.path, headers, c.body, fetch);
      EXPECT_EQ(r.status, c.status) << what << ": " << r.error;
      // Checked whatever the status was, so redirects, refusals and errors need the same headers
      // as a page.
      expectSecurityHeaders(r, tls, what);
    }
  }
}

// --- cross-origin requests ---------------------------------------------------------

class CrossOrigin : public testing::Test {
 protected:
  // Each test starts with a logged-in session, one post and one menu entry. The row counts below
  // build on this, and the stored post gives the PATCH and DELETE routes a real target.
  void SetUp() override {
    url_ = server_.StartSite();
    token_ = probe::Login(url_);
    ASSERT_FALSE(token_.empty());
    const testing_support::Admin admin{url_, token_};
    ASSERT_EQ(testing_support::AddPost(admin, {.title = "kept", .body = "b", .category = "blog"}).status,
              200);
    ASSERT_EQ(testing_support::AddMenu(admin, "/blog", "Blog").status, 200);
    db_ = server_.work().File("sqlite.db");
    // The id is read from the database itself. Requiring exactly one row makes sure that the id
    // belongs to the post just added.
    const auto ids = probe::Db(db_).Column("SELECT id FROM posts");
    ASSERT_TRUE(ids && ids->size() == 1);
    post_id_ = ids->front();
  }

  ServerProcess server_;
  std::string url_;
  // A valid session token. Because the refused requests carry it, a 403 cannot be put down to a
  // client that is not logged in.
  std::string token_;
  std::string db_;
  std::string post_id_;
};

TEST_F(CrossOrigin, AnotherSitesRequestsAreRefusedOnEveryStateChangingRouteAndStoreNothing) {
  const HeaderList from_elsewhere[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      // another port of the same host: same site, but another origin
      {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1:1"}},
      {{"Origin", "http://127.0.0.1:1"}},
      {{"Origin", "null"}},
  };
  // Taken after SetUp has stored its rows, so the comparison at the end shows both additions and
  // deletions.
  const auto before = probe::RowCounts(db_);
  // Bodies that create or change something carry the word csrf, so a request that slipped through
  // would leave a visible trace in a row count or in the post's title.
  const struct {
    std::string method;
    std::string path;
    std::string body;
  } routes[] = {
      {"POST", "/admin/menu", R"({"link":"/x","text":"csrf"})"},
      {"POST", "/admin/panel", R"({"tables":{"c":[{"display_name":"csrf","link":"/x"}]}})"},
      {"POST", "/admin/navbar", R"({"png":"aWNvbg==","link":"csrf.png","redirect":"https://x.example"})"},
      {"POST", "/admin/asset", R"({"Name":"csrf.png","Data":"aWNvbg=="})"},
      {"POST", "/admin/posts", R"({"title":"csrf","body":"b","category":"blog"})"},
      {"PATCH", "/admin/posts",
       R"({"id":")" + post_id_ + R"(","title":"csrf","body":"b","category":"blog"})"},
      {"DELETE", "/admin/posts/" + post_id_, ""},
      {"POST", "/admin/images/upload", ""},
      {"POST", "/admin/logout", ""},
      {"POST", "/login", R"({"username":"admin","password":"correct horse"})"},
  };
  // Four origins by ten routes make 40 requests against one server. None may leave anything
  // behind, so the stored state is compared once, after the loops.
  for (const HeaderList& origin : from_elsewhere) {
    for (const auto& route : routes) {
      SCOPED_TRACE(route.method + " " + route.path + " with " + origin.front().first + ": " +
                   origin.front().second);
      const FetchResult r =
          Fetch(route.method, url_ + route.path, probe::Session(token_, With(kJson, origin)), route.body);
      EXPECT_EQ(r.status, 403) << r.body;
      EXPECT_EQ(r.body, "403 cross-origin request refused");
      // A refused login must not hand out a session, and a refused logout must not clear the one
      // in use.
      EXPECT_TRUE(r.Headers("Set-Cookie").empty());
    }
  }
  EXPECT_EQ(probe::RowCounts(db_), before);
  // Row counts cannot show an edit in place. The unchanged title proves that the PATCH was refused
  // as well.
  EXPECT_EQ(probe::Db(db_).Column("SELECT title FROM posts"), std::vector<std::string>{"kept"});
  // Logout was refused too: the session still works.
  EXPECT_EQ(Fetch("GET", url_ + "/admin/panel", probe::Session(token_)).status, 200);
}

TEST_F(CrossOrigin, TheSitesOwnPagesAndClientsWithoutABrowserPass) {
  // An origin includes its port, so the one the server was given has to be part of it for the
  // request to count as the site's own.
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  // Browsers send "none" when the user started the request, for example from the address bar. The
  // last, empty entry stands for a client that sends neither header.
  const HeaderList own[] = {
      {{"Sec-Fetch-Site", "same-origin"}},
      {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + host}},
      {{"Sec-Fetch-Site", "none"}},
      {{"Origin", "http://" + host}},
      {},  // brisel-ctl
  };
  int n = 0;
  for (const HeaderList& headers : own) {
    const std::string text = "own " + std::to_string(n++);
    const FetchResult r = Fetch("POST", url_ + "/admin/menu", probe::Session(token_, With(kJson, headers)),
                                R"({"link":"/blog","text":")" + text + R"("})");
    EXPECT_EQ(r.status, 200) << text << ": " << r.body;
  }
  // One entry comes from SetUp and one from each accepted request: with five header sets that
  // makes 1 + 5 = 6.
  EXPECT_EQ(rows(db_, "menu"), 1 + n);
  // Safe methods are never refused, whoever asks.
  EXPECT_EQ(Fetch("GET", url_ + "/blog", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

TEST_F(CrossOrigin, MenuAndPanelLinksMustStayOnTheSite) {
  const auto before = probe::RowCounts(db_);
  // Each link leaves the site or is no path in its own way: a full address, a scheme-relative one,
  // a backslash that browsers read as a slash, a path without its leading slash, and a script
  // scheme.
  const std::string elsewhere[] = {"https://evil.example/", "//evil.example/x", "/\\evil.example", "blog",
                                   "javascript:alert(1)"};
  for (const std::string& link : elsewhere) {
    SCOPED_TRACE(link);
    // JsonQuote is needed for the link with the backslash, which would otherwise be an invalid
    // JSON escape and be refused for the wrong reason.
    const FetchResult menu = Fetch("POST", url_ + "/admin/menu", probe::Session(token_, kJson),
                                   R"({"link":)" + testing_support::JsonQuote(link) + R"(,"text":"away"})");
    EXPECT_EQ(menu.status, 400);
    EXPECT_THAT(menu.body, HasSubstr("is not a path on this site"));
    // The good row stands before the bad one, so a server that stored rows while still checking
    // them would leave the first behind and change the row count below.
    const FetchResult panel =
        Fetch("POST", url_ + "/admin/panel", probe::Session(token_, kJson),
              R"({"tables":{"c":[{"display_name":"ok","link":"/ok"},{"display_name":"away","link":)" +
                  testing_support::JsonQuote(link) + "}]}}");
    EXPECT_EQ(panel.status, 400);
    EXPECT_THAT(panel.body, HasSubstr("is not a path on this site"));
  }
  EXPECT_EQ(probe::RowCounts(db_), before) << "not even the good row of a refused panel";
  // A navigation icon is a plain link, which may lead anywhere.
  EXPECT_EQ(testing_support::AddNavbar({url_, token_}, "png", "gh.png", "https://github.com/someone").status,
            200);
}

// --- login throttling --------------------------------------------------------------

TEST(LoginThrottle, LocksOutOneAddressAfterFiveFailuresOthersUnaffected) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const auto login = [&](const std::string& from, const std::string& password) {
    FetchOptions options;
    options.local_address = from;
    return Fetch("POST", url + "/login", kJson,
                 R"({"username":"admin","password":)" + testing_support::JsonQuote(password) + "}", options);
  };
  const std::string right = testing_support::kSitePassword;

  // The first five failures are still answered as ordinary wrong passwords; only the sixth attempt
  // meets the lock.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login("127.0.0.2", "guess").status, 400) << "failure " << i + 1;
  const FetchResult locked = login("127.0.0.2", "guess");
  EXPECT_EQ(locked.status, 429);
  // The fallback of 0 makes an absent header fail the range check below; an empty string would
  // make stoi throw.
  const int retry = std::stoi(locked.Header("Retry-After").value_or("0"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 60);
  EXPECT_THAT(locked.body, HasSubstr("Too many failed logins"));
  const FetchResult right_but_locked = login("127.0.0.2", right);
  EXPECT_EQ(right_but_locked.status, 429) << "the right password waits too";
  EXPECT_TRUE(right_but_locked.Headers("Set-Cookie").empty());

  EXPECT_EQ(login("127.0.0.3", right).status, 200) << "another address is not locked";

  // A success forgets the failures before it.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(login("127.0.0.4", "guess").status, 400);
  ASSERT_EQ(login("127.0.0.4", right).status, 200);
  // Had the four earlier failures been kept, the first guess here would be the fifth and the
  // second would already get 429. Five plain 400 answers show that the count began again from
  // zero.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("127.0.0.4", "guess").status, 400) << "failure " << i + 1;
  EXPECT_EQ(login("127.0.0.4", "guess").status, 429);
}

// --- special files in the served directories ---------------------------------------

// A web root of our own, with the templates the server needs to start and
// a cdn folder of traps next to one real file.
class SpecialFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* webroot = std::getenv("BRISEL_WEBROOT");
    ASSERT_NE(webroot, nullptr) << "BRISEL_WEBROOT is not set (run the tests through ctest)";
    // The web root lies one level inside the temporary directory, so secret.txt is a real,
    // readable file that is just outside of what may be served.
    root_ = outside_.File("webroot");
    fs::create_directories(root_ + "/cdn");
    // The templates are copied rather than linked, so that the tests can put traps in this tree
    // without touching the real web root.
    fs::copy(std::string(webroot) + "/html", root_ + "/html", fs::copy_options::recursive);
    outside_.Write("secret.txt", "not for the web");
    outside_.Write("webroot/cdn/site.css", "body{}");
    Trap(root_ + "/cdn");
  }

  // A FIFO, symlinks that leave and one that stays, in `dir`.
  void Trap(const std::string& dir) {
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a server that simply opened it would lose a worker for good.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (dir + "/passwd").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.File("secret.txt").c_str(), (dir + "/secret").c_str()), 0);
    // The target is relative and is resolved from the link's own directory. The link stays inside,
    // so checking only where it leads is not enough: the kind of file matters too.
    ASSERT_EQ(::symlink("fifo", (dir + "/to-fifo").c_str()), 0);
  }

  testing_support::TempDir outside_;
  std::string root_;
};

// Every request for a trap answers at once as a missing file would, naming
// no server path, and the server goes on serving.
void expectNotFoundAndServing(const std::string& url, const std::string& prefix,
                              const std::vector<std::string>& traps,
                              const std::vector<std::string>& hidden_paths) {
  // Turns a request that hangs into a failed status check after 5 s instead of a test that does
  // not end.
  FetchOptions quick;
  quick.timeout_ms = 5000;
  std::vector<std::future<FetchResult>> answers;
  // With four trap names this makes 32 requests, with five 40. Were each to block a worker, none
  // would be left for the request for the home page at the end.
  for (int round = 0; round < 8; ++round) {  // more than there are workers
    for (const std::string& name : traps) {
      // The async policy gives each request its own thread; the default could delay them until get
      // and run them one by one. Capturing by value gives each task its own copy of the name and
      // options.
      answers.push_back(
          std::async(std::launch::async, [=] { return Fetch("GET", url + prefix + name, {}, {}, quick); }));
    }
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const FetchResult r = answers[i].get();
    // Answers are read in the order they were started, so the remainder finds the name again: with
    // four traps, answer 6 belongs to index 6 % 4 = 2, "secret".
    const std::string& name = traps[i % traps.size()];
    EXPECT_EQ(r.status, 500) << name << ": " << r.error;
    EXPECT_THAT(r.body, HasSubstr("no such file or directory")) << name;
    // The text root: is how an entry of /etc/passwd begins, so finding it would mean that the
    // symlink had been followed out of the directory.
    EXPECT_THAT(r.body, Not(HasSubstr("root:"))) << name;
    EXPECT_THAT(r.body, Not(HasSubstr("not for the web"))) << name;
    for (const std::string& path : hidden_paths) EXPECT_THAT(r.body, Not(HasSubstr(path))) << name;
  }
  EXPECT_EQ(Fetch("GET", url + "/", {}, {}, quick).status, 200) << "the server still serves";
}

TEST_F(SpecialFiles, ImagesServeOnlyRegularFilesOfTheImageDirectory) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string images = server.work().File("images");
  server.work().Write("images/picture", "jpeg bytes");
  Trap(images);
  // A relative link to a regular file in the same directory. It shows that symlinks are not
  // refused as such, only those that leave or lead to something other than a regular file.
  ASSERT_EQ(::symlink("picture", (images + "/alias").c_str()), 0);

  expectNotFoundAndServing(url, "/api/v1/images/", {"fifo", "passwd", "secret", "to-fifo"},
                           {images, server.work().path()});
  EXPECT_EQ(Fetch("GET", url + "/api/v1/images/picture").body, "jpeg bytes");
  EXPECT_EQ(Fetch("GET", url + "/api/v1/images/alias").body, "jpeg bytes") << "a symlink that stays inside";
}

TEST_F(SpecialFiles, WebRootServesOnlyRegularFilesAndNamesNoPath) {
  ServerProcess server;
  SiteOptions options;
  options.args = {"-fs"};
  // Points the server at the fixture's own tree, the one that holds the traps.
  options.env_file = {{"WEB_ROOT", root_}};
  const std::string url = server.StartSite(options);
  // The link leaves the cdn folder but not the web root, so the limit under test is the web root
  // as a whole. It is also made after the start, so the server has to find it when asked.
  ASSERT_EQ(::symlink("../html/home.html", (root_ + "/cdn/home.html").c_str()), 0);

  // A name that does not exist is tested along with the traps, which holds them all to the same
  // answer.
  expectNotFoundAndServing(url, "/api/v1/cdn/", {"fifo", "passwd", "secret", "to-fifo", "missing.css"},
                           {root_, outside_.path()});
  EXPECT_EQ(Fetch("GET", url + "/api/v1/cdn/site.css").body, "body{}");
  EXPECT_EQ(Fetch("GET", url + "/api/v1/cdn/home.html").status, 200) << "a symlink that stays inside";
}

// --- uploads interrupted by a crash --------------------------------------------------

constexpr const char* kStaleId = "0f0f0f0f-0000-4000-8000-000000000001";
// This id gets both a staged file and a row, while kStaleId gets only the file. That difference
// decides which of the two survives the restart.
constexpr const char* kCommittedId = "0f0f0f0f-0000-4000-8000-000000000002";

TEST(InterruptedUploads, LeftoversAreSettledAtStartAndStoredFilesKept) {
  ServerProcess server;
  std::string url = server.StartSite();
  const testing_support::Admin admin{url, probe::Login(url)};
  ASSERT_EQ(testing_support::Upload(admin, {.file = "stored bytes", .title = "t", .description = "d"}).status,
            200);
  // The leftovers are planted while no server runs, so the next start is the first to see them.
  server.Kill();

  const std::string images = server.work().File("images");
  const std::string db = server.work().File("sqlite.db");
  // The single name in this set is also the address under which the upload is fetched at the end.
  const std::set<std::string> stored = filesIn(images);
  ASSERT_EQ(stored.size(), 1u);
  // A staged file whose row never came, and one whose row committed just
  // before the crash.
  server.work().Write(std::string("images/.upload-") + kStaleId, "half an upload");
  server.work().Write(std::string("images/.upload-") + kCommittedId, "committed bytes");
  // The row's location is the final name without the .upload- prefix, while the file still has its
  // staged name. The restart has to bring the two together.
  exec(db, std::string("INSERT INTO images (id, title, location, desc, created) VALUES ('") + kCommittedId +
               "', 'late', '" + images + "/" + kCommittedId + "', 'd', '2024-01-01')");

  url = server.StartSite();
  // The expected set has the first upload and the committed file under its final name. Since the
  // sets must be equal, the stale file has to be gone and no staged name may remain.
  std::set<std::string> want = stored;
  want.insert(kCommittedId);
  EXPECT_EQ(filesIn(images), want);
  // The contents are compared as well, because a right name alone would not show that the staged
  // bytes were kept.
  EXPECT_EQ(Fetch("GET", url + "/api/v1/images/" + kCommittedId).body, "committed bytes");
  EXPECT_EQ(Fetch("GET", url + "/api/v1/images/" + *stored.begin()).body, "stored bytes");
}

TEST(InterruptedUploads, AKillDuringUploadsLeavesNoOrphanAfterTheRestart) {
  ServerProcess server;
  std::string url = server.StartSite();
  const testing_support::Admin admin{url, probe::Login(url)};
  ASSERT_FALSE(admin.cookie.empty());

  // Both values are shared by the test and four uploading threads, hence the atomics.
  std::atomic<bool> stop{false};
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> uploaders;
  const std::string picture(256 * 1024, 'p');
  for (int t = 0; t < 4; ++t) {
    uploaders.emplace_back([&, t] {
      // The limit bounds the disk space used if the kill comes late: 4 threads by 500 uploads of
      // 256 KiB are at most 500 MiB.
      for (int i = 0; i < 500 && !stop; ++i) {
        const FetchResult r = testing_support::Upload(
            admin,
            {.file = picture, .title = std::to_string(t) + "-" + std::to_string(i), .description = "d"});
        // Counts only uploads whose success reached the client. These are the ones the restarted
        // server must still have.
        if (r.status == 200) ++acknowledged;
        if (r.status == 0) break;  // the server is gone
      }
    });
  }
  // Kill while uploads are under way: once some are stored (however slow
  // the machine), a little later.
  for (int i = 0; i < 400 && acknowledged.load() == 0; ++i) std::this_thread::sleep_for(50ms);
  // The loop above waits at most 400 times 50 ms, or 20 s, for a first success. This pause lets
  // more uploads get under way before the kill.
  std::this_thread::sleep_for(300ms);
  server.Kill();
  // Set after the kill on purpose: set earlier, it would let the threads finish their uploads, and
  // the kill might interrupt nothing.
  stop = true;
  // Joined before the ASSERT below, which may return from the test; destroying a thread that is
  // still joinable ends the whole process.
  for (auto& u : uploaders) u.join();
  ASSERT_GT(acknowledged.load(), 0) << "nothing was uploaded before the kill";

  url = server.StartSite();
  const std::string images = server.work().File("images");
  const auto ids = probe::Db(server.work().File("sqlite.db")).Column("SELECT id FROM images");
  ASSERT_TRUE(ids.has_value());
  // At least, not exactly: an upload may have been committed just before the kill, with its answer
  // lost on the way to the client.
  EXPECT_GE(ids->size(), static_cast<std::size_t>(acknowledged.load()));
  // Equality works in both directions: a file without a row, a row without a file or a staged name
  // left behind would each make the sets differ.
  EXPECT_EQ(filesIn(images), std::set<std::string>(ids->begin(), ids->end()))
      << "every file has its row and every row its file";
}

}  // namespace
