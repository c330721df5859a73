// brisel-ctl against the real server on loopback: logging in, sending each
// kind of item, the refusals and fatal ends, HTTPS, and the first-run script
// that furnishes a new site with the client.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/ports.h"
#include "support/server_process.h"
#include "support/site_client.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvVars;
using testing_support::FatalLines;
using testing_support::FatalMessage;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kRequestFailed = "There was an error performing the desired request: ";
constexpr const char* kSessionRefused = "session not accepted; run -cmd auth again";
constexpr const char* kNeverIssued = "00000000-0000-4000-8000-000000000000";

// Icon bytes with NULs, high bytes and a CR LF, so that any text handling
// on the way (Base64, JSON, the store) shows.
const std::string kIconBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) + "icon";

std::string EnvOrThrow(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return value;
}

// ---------------------------------------------------------------------------
// Running the client

struct CtlRun {
  std::optional<int> status;  // nullopt: still running after the timeout
  std::string out;
  std::string err;
};

// Files to lay out in the client's working directory: relative name, bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// One run of brisel-ctl with `args`, in a fresh working directory holding
// `files`, with `env` (plus PATH) as its whole environment.
CtlRun RunCtl(const std::vector<std::string>& args, const EnvVars& env = {}, const Files& files = {}) {
  ServerProcess ctl;
  for (const auto& [name, bytes] : files) {
    if (name.ends_with("/")) {
      fs::create_directories(ctl.work().File(name));
    } else {
      ctl.work().Write(name, bytes);
    }
  }
  ctl.Start(args, env, EnvOrThrow("BRISEL_CTL_BIN"));
  CtlRun run;
  run.status = ctl.WaitExit(std::chrono::seconds(10));
  run.out = ctl.Stdout();
  run.err = ctl.Stderr();
  return run;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---------------------------------------------------------------------------
// Reading the server's store directly, to see exactly what was stored

using Rows = std::vector<std::vector<std::string>>;

Rows Query(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("can't open " + db_path + ": " + why);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  Rows rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + why);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, i)) : "");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

void Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  char* error = nullptr;
  const bool ok = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  const std::string why = error ? error : (db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_free(error);
  sqlite3_close(db);
  if (!ok) throw std::runtime_error(sql + ": " + why);
}

// Logs in with the client; the printed cookie value, or "" (with a test
// failure) when that did not work.
std::string CtlLogin(const std::string& url, const EnvVars& extra_env = {}) {
  EnvVars env = {{"BRISEL_USERNAME", testing_support::kSiteUsername},
                 {"BRISEL_PASSWORD", testing_support::kSitePassword}};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  CtlRun run = RunCtl({"-cmd", "auth", "-address", url}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0 || !run.out.ends_with("\n")) return "";
  return run.out.substr(0, run.out.size() - 1);
}

// ---------------------------------------------------------------------------
// One site shared by the cases that add items with their own names.

class CtlSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    url_ = server_->StartSite();
    cookie_ = CtlLogin(url_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(cookie_.empty()) << "the suite could not log in"; }

  static Rows Stored(const std::string& sql) { return Query(server_->work().File("sqlite.db"), sql); }

  static ServerProcess* server_;
  static std::string url_;
  static std::string cookie_;
};

ServerProcess* CtlSite::server_ = nullptr;
std::string CtlSite::url_;
std::string CtlSite::cookie_;

TEST_F(CtlSite, AuthPrintsTheValueOfALiveSessionCookie) {
  const std::string token = CtlLogin(url_);
  ASSERT_THAT(token, testing::MatchesRegex("[0-9a-f-]+"));
  FetchResult panel = Fetch("GET", url_ + "/admin/panel", {{"Cookie", "X-Server-Auth=" + token}});
  EXPECT_EQ(panel.status, 200) << "the printed value is not a session the server knows";
}

TEST_F(CtlSite, WrongCredentialsEndWithTheServersAnswerAndStatus) {
  const std::vector<EnvVars> logins = {
      {{"BRISEL_USERNAME", testing_support::kSiteUsername}, {"BRISEL_PASSWORD", "wrong"}},
      {{"BRISEL_USERNAME", "nobody"}, {"BRISEL_PASSWORD", testing_support::kSitePassword}},
      {},  // neither variable set: both count as empty
  };
  for (const EnvVars& env : logins) {
    SCOPED_TRACE(env.empty() ? "no credentials" : env[0].second + "/" + env[1].second);
    CtlRun run = RunCtl({"-cmd", "auth", "-address", url_}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FatalMessage(run.err, FatalLines::kMany),
              "Invalid credentials or server error: {\"Error\":\"Invalid credentials supplied.\"}\n"
              " Status code: 400");
  }
}

TEST_F(CtlSite, MenuAndAdminItemsAreStoredAsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string query;
    Rows stored;
  };
  const Case cases[] = {
      {{"-cmd", "menu", "-text", "Ctl menu", "-redirect", "/ctl-menu"},
       "menu item uploaded successfully.\n",
       "SELECT link, text FROM menu WHERE text = 'Ctl menu'",
       {{"/ctl-menu", "Ctl menu"}}},
      {{"-cmd", "admin", "-col", "Ctl tools", "-text", "Ctl button", "-redirect", "/admin/ctl"},
       "admin item added successfully.\n",
       "SELECT display_name, link, category FROM admin WHERE display_name = 'Ctl button'",
       {{"Ctl button", "/admin/ctl", "Ctl tools"}}},
      // No -col: the row is filed under the empty category name.
      {{"-cmd", "admin", "-text", "Ctl uncategorised", "-redirect", "/admin/none"},
       "admin item added successfully.\n",
       "SELECT display_name, link, category FROM admin WHERE display_name = 'Ctl uncategorised'",
       {{"Ctl uncategorised", "/admin/none", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    CtlRun run = RunCtl(With(c.args, {"-cookie", cookie_, "-address", url_}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Stored(c.query), c.stored);
  }
}

TEST_F(CtlSite, PngItemsAreStoredUnderTheBaseNameAndServed) {
  struct Case {
    std::string cmd;
    std::string png;  // -png as passed
    std::string bytes;
    std::string name;  // the asset name the server should have
    std::string out;
  };
  const Case cases[] = {
      {"asset", "dir/sub/ctl-asset.png", kIconBytes, "ctl-asset.png", "png item upload successfully.\n"},
      {"asset", "ctl-flat.png", kIconBytes + "flat", "ctl-flat.png", "png item upload successfully.\n"},
      // An empty file is still an asset, with empty bytes.
      {"asset", "ctl-empty.png", "", "ctl-empty.png", "png item upload successfully.\n"},
      {"nav", "dir/sub/icon.png", kIconBytes + "nav", "icon.png",
       "dir/sub/icon.png\nicon.png\nnavigation bar item upload successfully.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.png);
    CtlRun run =
        RunCtl({"-cmd", c.cmd, "-png", c.png, "-redirect", "/ctl-nav", "-cookie", cookie_, "-address", url_},
               {}, {{c.png, c.bytes}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    FetchResult served = Fetch("GET", url_ + "/api/v1/assets/" + c.name);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, c.bytes);
  }
  EXPECT_EQ(Stored("SELECT link, redirect, png FROM navbar WHERE link = 'icon.png'"),
            (Rows{{"icon.png", "/ctl-nav", kIconBytes + "nav"}}));
}

// Items added through the client are listed and removed through it; a
// second removal of the same item says that nothing matched.
TEST_F(CtlSite, ListAndRemoveEachKind) {
  ASSERT_EQ(RunCtl({"-cmd", "menu", "-text", "Ctl gone", "-redirect", "/gone", "-cookie", cookie_, "-address",
                    url_})
                .status,
            0);
  ASSERT_EQ(RunCtl({"-cmd", "admin", "-col", "Ctl col", "-text", "Ctl gone", "-redirect", "/admin/gone",
                    "-cookie", cookie_, "-address", url_})
                .status,
            0);
  ASSERT_EQ(
      RunCtl({"-cmd", "nav", "-png", "gone.png", "-redirect", "/gone", "-cookie", cookie_, "-address", url_},
             {}, {{"gone.png", kIconBytes}})
          .status,
      0);

  struct Case {
    std::string kind;
    std::vector<std::string> names;  // the flags that name the item
    std::string line;                // its line in the list
    int refusal;                     // status when nothing matched
    std::string missing;             // the server's words for that
    std::string removed;
    std::string count;  // counts the item's rows in the store
  };
  // clang-format off
  const Case cases[] = {
      {"menu", {"-text", "Ctl gone"}, "Ctl gone\t/gone\n", 3, "no menu item \\\"Ctl gone\\\"",
       "menu item removed successfully.\n", "SELECT count(*) FROM menu WHERE text = 'Ctl gone'"},
      {"admin", {"-col", "Ctl col", "-text", "Ctl gone"}, "Ctl col\tCtl gone\t/admin/gone\n", 4,
       "no admin item \\\"Ctl gone\\\" in column \\\"Ctl col\\\"", "admin item removed successfully.\n",
       "SELECT count(*) FROM admin WHERE display_name = 'Ctl gone'"},
      {"nav", {"-png", "dir/gone.png"}, "gone.png\t/gone\n", 2, "no navbar item \\\"gone.png\\\"",
       "navigation bar item removed successfully.\n", "SELECT count(*) FROM navbar WHERE link = 'gone.png'"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::vector<std::string> session = {"-kind", c.kind, "-cookie", cookie_, "-address", url_};
    CtlRun listed = RunCtl(With({"-cmd", "list"}, session));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr(c.line));
    EXPECT_EQ(listed.err, "");

    CtlRun removed = RunCtl(With(With({"-cmd", "remove"}, c.names), session));
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, c.removed);
    EXPECT_EQ(Stored(c.count), (Rows{{"0"}}));
    EXPECT_THAT(RunCtl(With({"-cmd", "list"}, session)).out, testing::Not(HasSubstr(c.line)));

    CtlRun again = RunCtl(With(With({"-cmd", "remove"}, c.names), session));
    EXPECT_EQ(again.status, c.refusal);
    EXPECT_EQ(again.out, std::string(kRequestFailed) + " {\"Error\":\"" + c.missing + "\"}\n");
  }
  // The icon itself stays an asset: pages may still name it.
  EXPECT_EQ(Fetch("GET", url_ + "/api/v1/assets/gone.png").status, 200);
}

// The guard answers a session it does not know with a redirect to the login
// page. Followed, that page would come back with 200 and read as success.
TEST_F(CtlSite, NeverIssuedCookieIsRefusedAndStoresNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string lines_before;  // what nav prints before sending
    std::string query;         // counts what the run would have stored
  };
  // clang-format off
  const Case cases[] = {
      {{"-cmd", "menu", "-text", "Ctl ghost menu", "-redirect", "/ghost"}, 3, "", "SELECT count(*) FROM menu WHERE text = 'Ctl ghost menu'"},
      {{"-cmd", "admin", "-text", "Ctl ghost button", "-redirect", "/ghost"}, 4, "",
       "SELECT count(*) FROM admin WHERE display_name = 'Ctl ghost button'"},
      {{"-cmd", "asset", "-png", "ghost-asset.png"}, 2, "", "SELECT count(*) FROM assets WHERE name = 'ghost-asset.png'"},
      {{"-cmd", "nav", "-png", "ghost-nav.png", "-redirect", "/ghost"}, 2, "ghost-nav.png\nghost-nav.png\n",
       "SELECT count(*) FROM navbar WHERE link = 'ghost-nav.png'"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    CtlRun run = RunCtl(With(c.args, {"-cookie", kNeverIssued, "-address", url_}), {},
                        {{"ghost-asset.png", kIconBytes}, {"ghost-nav.png", kIconBytes}});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.lines_before + kRequestFailed + " " + kSessionRefused + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Stored(c.query), (Rows{{"0"}}));
  }
}

// Sessions live in the server's memory: a restart makes every cookie stale.
TEST(CtlStaleSession, CookieFromBeforeARestartIsRefused) {
  ServerProcess server;
  const std::string stale = CtlLogin(server.StartSite());
  ASSERT_FALSE(stale.empty());
  server.Kill();
  const std::string url = server.StartSite();  // same directory, same database

  const std::pair<std::string, int> commands[] = {{"menu", 3}, {"admin", 4}};
  for (const auto& [cmd, status] : commands) {
    SCOPED_TRACE(cmd);
    CtlRun run =
        RunCtl({"-cmd", cmd, "-text", "Ctl stale", "-redirect", "/stale", "-cookie", stale, "-address", url});
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_EQ(run.out, std::string(kRequestFailed) + " " + kSessionRefused + "\n");
  }
  const std::string db = server.work().File("sqlite.db");
  EXPECT_EQ(Query(db, "SELECT count(*) FROM menu"), (Rows{{"0"}}));
  EXPECT_EQ(Query(db, "SELECT count(*) FROM admin"), (Rows{{"0"}}));
}

// A live session, but the store can't take the item: the server's JSON
// error object is printed and each command ends with its own status.
TEST(CtlStoreRefusal, PrintsTheServersErrorWithTheCommandsStatus) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string cookie = CtlLogin(url);
  ASSERT_FALSE(cookie.empty());
  Exec(server.work().File("sqlite.db"),
       "DROP TABLE menu; DROP TABLE admin; DROP TABLE navbar; DROP TABLE assets;");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string lines_before;
    std::string table;
  };
  const Case cases[] = {
      {{"-cmd", "menu", "-text", "t", "-redirect", "/r"}, 3, "", "menu"},
      {{"-cmd", "admin", "-text", "t", "-redirect", "/r"}, 4, "", "admin"},
      {{"-cmd", "asset", "-png", "i.png"}, 2, "", "assets"},
      {{"-cmd", "nav", "-png", "i.png", "-redirect", "/r"}, 2, "i.png\ni.png\n", "navbar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    CtlRun run = RunCtl(With(c.args, {"-cookie", cookie, "-address", url}), {}, {{"i.png", kIconBytes}});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, StartsWith(c.lines_before + kRequestFailed + " {\"Error\":\""));
    EXPECT_THAT(run.out, HasSubstr(c.table));
    EXPECT_EQ(run.err, "");
  }
}

// ---------------------------------------------------------------------------
// Runs that end before sending anything

TEST(CtlLocal, FatalBeforeSendingAnything) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string out;
    testing::Matcher<std::string> fatal;
    bool use_listener = true;  // -address is the listener's
  };
  const Files files = {{"icon.png", kIconBytes}, {"dir/icon.png", kIconBytes}, {"folder/", ""}};
  // clang-format off
  const Case cases[] = {
      {"menu without cookie", {"-cmd", "menu", "-text", "t", "-redirect", "/r"}, "", "Cookie cannot be empty."},
      {"admin with empty cookie", {"-cmd", "admin", "-col", "c", "-text", "t", "-redirect", "/r", "-cookie", ""}, "",
       "Cookie cannot be empty."},
      {"asset without cookie", {"-cmd", "asset", "-png", "icon.png"}, "", "Cookie cannot be empty."},
      {"nav without cookie", {"-cmd", "nav", "-png", "dir/icon.png", "-redirect", "/"}, "dir/icon.png\nicon.png\n",
       "Cookie cannot be empty."},
      {"list without cookie", {"-cmd", "list", "-kind", "menu"}, "", "Cookie cannot be empty."},
      {"remove without cookie", {"-cmd", "remove", "-kind", "menu", "-text", "t"}, "", "Cookie cannot be empty."},
      {"asset missing file", {"-cmd", "asset", "-png", "missing.png", "-cookie", "c"}, "",
       "open missing.png: No such file or directory"},
      {"nav missing file", {"-cmd", "nav", "-png", "dir/missing.png", "-redirect", "/", "-cookie", "c"},
       "dir/missing.png\n", "open dir/missing.png: No such file or directory"},
      {"nav directory", {"-cmd", "nav", "-png", "folder", "-redirect", "/", "-cookie", "c"}, "folder\n",
       "read folder: Is a directory"},
      {"bad address", {"-cmd", "menu", "-text", "t", "-redirect", "/r", "-cookie", "c", "-address", "http://bad host"},
       "", StartsWith("unparseable address: http://bad host error: "), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::LoopbackListener listener;
    CtlRun run = RunCtl(c.use_listener ? With(c.args, {"-address", listener.url()}) : c.args, {}, files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_THAT(FatalMessage(run.err, FatalLines::kMany), c.fatal);
    EXPECT_FALSE(listener.Contacted()) << "the run sent a request";
  }
}

// Commands are matched exactly: anything else is a misuse (status 2) that
// names the known commands, and nothing is sent.
TEST(CtlLocal, UnknownCommandWordsAreRefused) {
  const std::vector<std::string> words[] = {{"-cmd", "Menu"},  {"-cmd", "AUTH"}, {"-cmd", "nav "},
                                            {"-cmd", "bogus"}, {"-cmd", ""},     {}};
  for (const auto& word : words) {
    SCOPED_TRACE(word.empty() ? "no -cmd" : "'" + word[1] + "'");
    testing_support::LoopbackListener listener;
    CtlRun run =
        RunCtl(With(word, {"-text", "t", "-png", "icon.png", "-cookie", "c", "-address", listener.url()}),
               {{"BRISEL_USERNAME", "admin"}, {"BRISEL_PASSWORD", "pw"}}, {{"icon.png", kIconBytes}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("known commands: auth, menu, admin, asset, nav, list, remove\n"));
    EXPECT_FALSE(listener.Contacted()) << "the run sent a request";
  }
}

// Items without their text or link, and list or remove without a kind they
// know, are refused before anything is sent.
TEST(CtlLocal, IncompleteItemsAreRefusedBeforeSending) {
  // clang-format off
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-cmd", "menu", "-redirect", "/blog"}, "-cmd menu needs a -text to show"},
      {{"-cmd", "menu", "-text", "Blog"}, "-cmd menu needs a -redirect to link to"},
      {{"-cmd", "admin", "-col", "posts", "-text", "All"}, "-cmd admin needs a -redirect to link to"},
      {{"-cmd", "nav", "-png", "icon.png"}, "-cmd nav needs a -redirect to link to"},
      {{"-cmd", "list"}, "-cmd list needs a -kind; known kinds: menu, nav, admin, posts (list only)"},
      {{"-cmd", "list", "-kind", "icons"}, "unknown -kind \"icons\"; known kinds: menu, nav, admin, posts (list only)"},
      {{"-cmd", "remove", "-kind", "menu"}, "-cmd remove -kind menu needs the item's -text"},
      {{"-cmd", "remove", "-kind", "admin", "-text", "All"}, "-cmd remove -kind admin needs the button's -col and -text"},
  };
  // clang-format on
  for (const auto& [args, complaint] : cases) {
    SCOPED_TRACE(complaint);
    testing_support::LoopbackListener listener;
    CtlRun run =
        RunCtl(With(args, {"-cookie", "c", "-address", listener.url()}), {}, {{"icon.png", kIconBytes}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, complaint + "\n");
    EXPECT_FALSE(listener.Contacted()) << "the run sent a request";
  }
}

TEST(CtlNoServer, ItemCommandsReportTheFailureWithStatus1) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-cmd", "menu", "-text", "t", "-redirect", "/r"}, ""},
      {{"-cmd", "admin", "-text", "t", "-redirect", "/r"}, ""},
      {{"-cmd", "list", "-kind", "menu"}, ""},
      {{"-cmd", "asset", "-png", "icon.png"}, ""},
      {{"-cmd", "nav", "-png", "icon.png", "-redirect", "/r"}, "icon.png\nicon.png\n"},
  };
  for (const auto& [args, lines_before] : cases) {
    SCOPED_TRACE(args[1]);
    CtlRun run = RunCtl(With(args, {"-cookie", "c", "-address", url}), {}, {{"icon.png", kIconBytes}});
    EXPECT_EQ(run.status, 1);
    ASSERT_THAT(run.out, StartsWith(lines_before + kRequestFailed));
    // One more blank, then libcurl's text for the failure.
    EXPECT_THAT(run.out.substr(lines_before.size() + std::string(kRequestFailed).size()),
                testing::MatchesRegex(" [^ ].*\n"));
    EXPECT_EQ(run.err, "");
  }
}

TEST(CtlNoServer, AuthIsFatal) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
  CtlRun run =
      RunCtl({"-cmd", "auth", "-address", url}, {{"BRISEL_USERNAME", "a"}, {"BRISEL_PASSWORD", "b"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(FatalMessage(run.err, FatalLines::kMany), testing::MatchesRegex("auth failed: [^ ].*"));
}

// ---------------------------------------------------------------------------
// HTTPS with a self-signed certificate

TEST(CtlHttps, VerifiesTheServerAgainstTheTrustedRoots) {
  ServerProcess server;
  testing_support::WriteLocalhostKeyPair(server.work(), "chain.pem", "key.pem");
  SiteOptions site;
  site.env_file = {{"SSL_MODE", "ON"}};  // CHAIN and KEY already name <work>/chain.pem and key.pem
  const std::string url = server.StartSite(site);
  ASSERT_THAT(url, StartsWith("https://"));
  const EnvVars trust = {{"CURL_CA_BUNDLE", server.work().File("chain.pem")}};

  // Not signed by a trusted root: no login, no item.
  CtlRun refused =
      RunCtl({"-cmd", "auth", "-address", url}, {{"BRISEL_USERNAME", testing_support::kSiteUsername},
                                                 {"BRISEL_PASSWORD", testing_support::kSitePassword}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(FatalMessage(refused.err, FatalLines::kMany), StartsWith("auth failed: "));
  EXPECT_THAT(refused.err, HasSubstr("certificate"));

  // Trusted through CURL_CA_BUNDLE.
  const std::string cookie = CtlLogin(url, trust);
  ASSERT_FALSE(cookie.empty());
  CtlRun added = RunCtl(
      {"-cmd", "menu", "-text", "Over TLS", "-redirect", "/tls", "-cookie", cookie, "-address", url}, trust);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "menu item uploaded successfully.\n");

  CtlRun untrusted =
      RunCtl({"-cmd", "menu", "-text", "Untrusted", "-redirect", "/u", "-cookie", cookie, "-address", url});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_THAT(untrusted.out, StartsWith(std::string(kRequestFailed) + " "));
  EXPECT_THAT(untrusted.out, HasSubstr("certificate"));
  EXPECT_EQ(Query(server.work().File("sqlite.db"), "SELECT text FROM menu"), (Rows{{"Over TLS"}}));
}

// ---------------------------------------------------------------------------
// The first-run script, in a copy of the tree of its own

// A script run in a process group of its own, so that the server it starts
// goes with it.
class ScriptRun {
 public:
  ScriptRun(const std::string& script, const std::vector<std::string>& args, const EnvVars& env) {
    std::vector<std::string> argv_s = {"bash", script};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [name, value] : env) env_s.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.File("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output_.File("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&pid_, testing_support::FindOnPath("bash").c_str(), &actions, &attributes,
                               argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("can't start bash");
  }

  // Stops the script (its trap stops the server), then makes sure that
  // nothing of its group is left.
  ~ScriptRun() {
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, WNOHANG);
  }
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  bool WaitForStdout(const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Stdout().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        kill(-pid_, SIGKILL);  // whatever it left behind
        return Stdout().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string Stdout() const { return output_.Read("stdout"); }
  std::string Stderr() const { return output_.Read("stderr"); }

 private:
  TempDir output_;
  pid_t pid_ = -1;
};

TEST(CtlFirstRun, ScriptFurnishesTheSiteThroughTheClient) {
  const fs::path source = EnvOrThrow("BRISEL_SOURCE_DIR");
  TempDir root;
  fs::create_directories(root.File("scripts"));
  fs::copy_file(source / "scripts/run.sh", root.File("scripts/run.sh"));
  fs::copy(source / "seed", root.File("seed"), fs::copy_options::recursive);
  fs::create_directories(root.File("build"));
  fs::create_symlink(EnvOrThrow("BRISEL_BIN"), root.File("build/brisel"));
  fs::create_symlink(EnvOrThrow("BRISEL_CTL_BIN"), root.File("build/brisel-ctl"));
  const int port = testing_support::FreeLoopbackPort();
  const char* path = std::getenv("PATH");

  ScriptRun run(root.File("scripts/run.sh"), {root.File("build")},
                {{"PATH", path ? path : "/usr/bin:/bin"}, {"BRISEL_RUN_PORT", std::to_string(port)}});
  ASSERT_TRUE(run.WaitForStdout("brisel: serving", std::chrono::seconds(30))) << "stdout:\n"
                                                                              << run.Stdout() << "\nstderr:\n"
                                                                              << run.Stderr();

  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  FetchResult home = Fetch("GET", url + "/");
  ASSERT_EQ(home.status, 200);
  for (const char* text : {"Blog", "Creative", "Digital art", "Login"}) {
    EXPECT_THAT(home.body, HasSubstr(std::string(">") + text + "</button>"));
  }
  const std::pair<std::string, std::string> assets[] = {
      {"menu.png", "seed/menu.png"},
      {"home.png", "seed/icons/home.png"},
      {"art.png", "seed/icons/art.png"},
      {"mail.png", "seed/icons/mail.png"},
  };
  for (const auto& [name, file] : assets) {
    SCOPED_TRACE(name);
    FetchResult served = Fetch("GET", url + "/api/v1/assets/" + name);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, root.Read(file));
    EXPECT_FALSE(served.body.empty());
  }

  // The administrator's password is shown once; with it the panel has its buttons.
  const std::string banner = run.Stdout();
  const std::string label = "password:  ";
  const std::size_t at = banner.find(label);
  ASSERT_NE(at, std::string::npos) << banner;
  const std::string password = banner.substr(at + label.size(), banner.find('\n', at) - at - label.size());
  FetchResult login = Fetch("POST", url + "/login", {{"Content-Type", "application/json"}},
                            R"({"username":"admin","password":")" + password + R"("})");
  ASSERT_EQ(login.status, 200);
  for (const char* button : {"New post", "All posts", "Upload image", "Log out"}) {
    EXPECT_THAT(login.body, HasSubstr(std::string(">") + button + "</button>"));
  }
}

// A later run serves the same site on the port that BRISEL_RUN_PORT names.
TEST(CtlFirstRun, LaterRunsTakeTheirPortFromBriselRunPort) {
  const fs::path source = EnvOrThrow("BRISEL_SOURCE_DIR");
  TempDir root;
  fs::create_directories(root.File("scripts"));
  fs::copy_file(source / "scripts/run.sh", root.File("scripts/run.sh"));
  fs::copy(source / "seed", root.File("seed"), fs::copy_options::recursive);
  fs::create_directories(root.File("build"));
  fs::create_symlink(EnvOrThrow("BRISEL_BIN"), root.File("build/brisel"));
  fs::create_symlink(EnvOrThrow("BRISEL_CTL_BIN"), root.File("build/brisel-ctl"));
  const char* path = std::getenv("PATH");
  const auto run_on = [&](int port) {
    return std::make_unique<ScriptRun>(
        root.File("scripts/run.sh"), std::vector<std::string>{root.File("build")},
        EnvVars{{"PATH", path ? path : "/usr/bin:/bin"}, {"BRISEL_RUN_PORT", std::to_string(port)}});
  };
  const int first = testing_support::FreeLoopbackPort();
  {
    auto run = run_on(first);
    ASSERT_TRUE(run->WaitForStdout("brisel: serving", std::chrono::seconds(30))) << run->Stderr();
  }
  int later = testing_support::FreeLoopbackPort();
  while (later == first) later = testing_support::FreeLoopbackPort();
  auto run = run_on(later);
  const std::string announced = "brisel: serving http://localhost:" + std::to_string(later) + "/";
  ASSERT_TRUE(run->WaitForStdout(announced, std::chrono::seconds(30))) << run->Stdout() << run->Stderr();
  FetchResult home;
  for (int i = 0; i < 100 && home.status != 200; ++i) {
    home = Fetch("GET", "http://127.0.0.1:" + std::to_string(later) + "/");
    if (home.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, HasSubstr(">Blog</button>")) << "not the site the first run made";
}

}  // namespace

// Posts are listed with their states; they can't be removed from here.
TEST_F(CtlSite, ListsPostsWithTheirStates) {
  const testing_support::Admin admin{url_, cookie_};
  for (
      const std::string_view json : {
          R"({"title":"Ctl plain","body":"b","category":"blog"})",
          R"({"title":"Ctl draft","body":"b","category":"creative","state":"draft"})",
          R"({"title":"Ctl later","body":"b","category":"blog","state":"scheduled","publish_at":"2999-01-01T01:00:00+01:00"})",
      }) {
    ASSERT_EQ(testing_support::AddPost(admin, json).status, 200) << json;
  }
  const std::vector<std::string> session = {"-kind", "posts", "-cookie", cookie_, "-address", url_};
  CtlRun listed = RunCtl(With({"-cmd", "list"}, session));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  const std::string id_pattern = "[0-9a-f-]{36}";
  EXPECT_THAT(listed.out, testing::ContainsRegex("published\t-\tblog\t" + id_pattern + "\tCtl plain\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("draft\t-\tcreative\t" + id_pattern + "\tCtl draft\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("scheduled\t2999-01-01T00:00:00Z\tblog\t" + id_pattern +
                                                 "\tCtl later\n"));

  CtlRun removed = RunCtl(With({"-cmd", "remove", "-text", "Ctl plain"}, session));
  EXPECT_NE(removed.status, 0);
  EXPECT_THAT(removed.err + removed.out, HasSubstr("can only be listed"));
}
