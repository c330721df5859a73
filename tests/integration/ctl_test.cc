// brisel-ctl against the real server on loopback: logging in, sending each
// kind of item, listing and removing them, the server's refusals, and HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/key_pair.h"
#include "support/site_client.h"

#include "integration/ctl_run.h"

namespace ctl_testing {
namespace {

// ---------------------------------------------------------------------------
// One site shared by the cases that add items with their own names.

class CtlSite : public testing::Test {
 protected:
  // Runs once for the suite, so the cases share one store and their rows pile up in it. New cases
  // need item names of their own, and checks on lists must allow for other cases' items. The site
  // has to start first because the login needs its address.
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    url_ = server_->StartSite();
    cookie_ = CtlLogin(url_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // CtlLogin gives "" when the login fails. Checking that here fails each case at once with the
  // real cause, instead of with misleading "Cookie cannot be empty." results.
  void SetUp() override { ASSERT_FALSE(cookie_.empty()) << "the suite could not log in"; }

  // Reads the database file itself, past both client and server, so a case can tell what was
  // really stored from what the client claims.
  static Rows Stored(const std::string& sql) { return QueryRows(server_->work().File("sqlite.db"), sql); }

  // Owned by the suite: valid from SetUpTestSuite until TearDownTestSuite deletes it and resets it
  // to null.
  static ServerProcess* server_;
  static std::string url_;
  static std::string cookie_;
};

ServerProcess* CtlSite::server_ = nullptr;
std::string CtlSite::url_;
std::string CtlSite::cookie_;

TEST_F(CtlSite, AuthPrintsTheValueOfALiveSessionCookie) {
  // Logs in a second time rather than testing cookie_. Later cases go on using cookie_, so the
  // suite relies on a new login leaving the earlier session alive.
  const std::string token = CtlLogin(url_);
  // MatchesRegex must match the whole string, so an extra line or label printed beside the value
  // would fail here.
  ASSERT_THAT(token, testing::MatchesRegex("[0-9a-f-]+"));
  // The client prints the bare value, so the cookie's name has to be put in front of it to use it
  // in a request.
  FetchResult panel = Fetch("GET", url_ + "/admin/panel", {{"Cookie", "X-Server-Auth=" + token}});
  EXPECT_EQ(panel.status, 200) << "the printed value is not a session the server knows";
}

TEST_F(CtlSite, WrongCredentialsEndWithTheServersAnswerAndStatus) {
  // One row has a wrong password for the right name, the other an unknown name with the right
  // password. Both expect the same answer, so the reply doesn't tell which half was wrong.
  const std::vector<EnvVars> logins = {
      {{"BRISEL_USERNAME", testing_support::kSiteUsername}, {"BRISEL_PASSWORD", "wrong"}},
      {{"BRISEL_USERNAME", "nobody"}, {"BRISEL_PASSWORD", testing_support::kSitePassword}},
  };
  for (const EnvVars& env : logins) {
    SCOPED_TRACE(env.empty() ? "no credentials" : env[0].second + "/" + env[1].second);
    CtlRun run = RunCtl({"-cmd", "auth", "-address", url_}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The expected message spans two lines: the server's JSON body, then the HTTP status on a line
    // that starts with a blank.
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
  // Each query lists columns in its own order, and stored must follow it: the menu row has the
  // -redirect value before the -text value, while the admin rows have text, link and then the -col
  // value.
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
    // args[3] is the value of the second flag, so the traces read "menu Ctl menu", "admin Ctl
    // tools" and "admin Ctl uncategorised".
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    CtlRun run = RunCtl(With(c.args, {"-cookie", cookie_, "-address", url_}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    // Compares the full result, so an item stored twice fails just as a missing one does.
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
    // The file is laid out under the same relative path that -png names. -redirect goes to the
    // asset runs too, which still succeed with it.
    CtlRun run =
        RunCtl({"-cmd", c.cmd, "-png", c.png, "-redirect", "/ctl-nav", "-cookie", cookie_, "-address", url_},
               {}, {{c.png, c.bytes}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    // The lookup uses the base name: "dir/sub/ctl-asset.png" is fetched as "ctl-asset.png". No
    // cookie is sent, so this also shows that assets are served without a session.
    FetchResult served = Fetch("GET", url_ + "/api/v1/assets/" + c.name);
    EXPECT_EQ(served.status, 200);
    // std::string compares by length and not up to the first NUL, so the bytes after the NULs in
    // kIconBytes are checked as well.
    EXPECT_EQ(served.body, c.bytes);
  }
  // A nav item keeps the picture's base name in link, its target in redirect and the picture's
  // bytes in png, besides the asset fetched above.
  EXPECT_EQ(Stored("SELECT link, redirect, png FROM navbar WHERE link = 'icon.png'"),
            (Rows{{"icon.png", "/ctl-nav", kIconBytes + "nav"}}));
}

// Items added through the client are listed and removed through it; a
// second removal of the same item says that nothing matched.
TEST_F(CtlSite, ListAndRemoveEachKind) {
  // These additions are ASSERTs because the removals below mean nothing without them. The menu and
  // admin items share the name "Ctl gone" on purpose useful to the loop: if removing the menu item
  // also took the admin one, the admin case would miss its line in the list.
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
    // The nav row passes "dir/gone.png" although the item is stored as "gone.png", so remove has
    // to cut the path to its base name just as adding does.
    std::vector<std::string> names;  // the flags that name the item
    std::string line;                // its line in the list
    int refusal;                     // status when nothing matched
    // Holds the backslashes that JSON puts before inner quotes, because it is compared with the
    // raw response body and not with decoded text.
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
    // A substring match, since other cases may have left items of this kind on the shared site.
    EXPECT_THAT(listed.out, HasSubstr(c.line));
    EXPECT_EQ(listed.err, "");

    CtlRun removed = RunCtl(With(With({"-cmd", "remove"}, c.names), session));
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, c.removed);
    // count(*) yields one row even when nothing matches, so a removed item reads as a single "0"
    // and not as an empty result.
    EXPECT_EQ(Stored(c.count), (Rows{{"0"}}));
    EXPECT_THAT(RunCtl(With({"-cmd", "list"}, session)).out, testing::Not(HasSubstr(c.line)));

    // Repeats the very same removal. The client now answers in its own words, with the status that
    // belongs to the kind: 3 for menu, 4 for admin, 2 for nav.
    CtlRun again = RunCtl(With(With({"-cmd", "remove"}, c.names), session));
    EXPECT_EQ(again.status, c.refusal);
    EXPECT_EQ(again.out,
              "no " + std::string(c.kind) + " item matches; -cmd list -kind " + c.kind + " shows them\n");
    // The server, asked directly, still says what it has not got.
    const std::map<std::string, std::pair<std::string, std::string>> direct = {
        {"menu", {"/admin/menu/remove", R"({"text":"Ctl gone"})"}},
        {"admin", {"/admin/panel/remove", R"({"tables":{"Ctl col":[{"display_name":"Ctl gone"}]}})"}},
        {"nav", {"/admin/navbar/remove", R"({"link":"gone.png"})"}}};
    const auto& [path, body] = direct.at(c.kind);
    // Goes round the client, whose message above doesn't carry the server's words, to pin the
    // server's own 404 and its text for the same missing item.
    const FetchResult refused =
        Fetch("POST", url_ + path,
              {{"Cookie", "X-Server-Auth=" + cookie_}, {"Content-Type", "application/json"}}, body);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "{\"Error\":\"" + c.missing + "\"}");
  }
  // The icon itself stays an asset: pages may still name it.
  EXPECT_EQ(Fetch("GET", url_ + "/api/v1/assets/gone.png").status, 200);
}

// The guard answers a session it does not know with a redirect to the login
// page. Followed, that page would come back with 200 and read as success.
TEST_F(CtlSite, NeverIssuedCookieIsRefusedAndStoresNothing) {
  // The file names and texts here are used by no other case, so a count of 0 in the shared store
  // can be put down to this run.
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
    // kRequestFailed already ends in a blank, so two blanks stand before the reason. nav still
    // prints its path and base name first, because the refusal comes after the request.
    EXPECT_EQ(run.out, c.lines_before + kRequestFailed + " " + kSessionRefused + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Stored(c.query), (Rows{{"0"}}));
  }
}

// Sessions live in the server's memory: a restart makes every cookie stale.
TEST(CtlStaleSession, CookieFromBeforeARestartIsRefused) {
  // Uses a server of its own: restarting the shared one would make cookie_ stale for the CtlSite
  // cases.
  ServerProcess server;
  const std::string stale = CtlLogin(server.StartSite());
  ASSERT_FALSE(stale.empty());
  server.Kill();
  // The address is taken again from the second start rather than reused from the first, while the
  // cookie stays the old one.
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
  // The whole table can be counted here, without a WHERE, because no other case writes to this
  // server's database.
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM menu"), (Rows{{"0"}}));
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM admin"), (Rows{{"0"}}));
}

// A live session, but the store can't take the item: the server's JSON
// error object is printed and each command ends with its own status.
TEST(CtlStoreRefusal, PrintsTheServersErrorWithTheCommandsStatus) {
  ServerProcess server;
  const std::string url = server.StartSite();
  // The login comes before the tables are dropped, so the session is known to be good and the
  // refusals below are about the store.
  const std::string cookie = CtlLogin(url);
  ASSERT_FALSE(cookie.empty());
  // Changes the database under the running server through a second connection. This server is
  // private to the case, as the site can take no items afterwards.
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
    // Just the start of the JSON object is fixed. The check below then asks for the table's name,
    // which ties the error to the store without pinning its full wording. The nav row must name
    // navbar even though assets is gone too.
    EXPECT_THAT(run.out, StartsWith(c.lines_before + kRequestFailed + " {\"Error\":\""));
    EXPECT_THAT(run.out, HasSubstr(c.table));
    EXPECT_EQ(run.err, "");
  }
}

// ---------------------------------------------------------------------------
#include "support/site_client.h"
// HTTPS with a self-signed certificate

TEST(CtlHttps, VerifiesTheServerAgainstTheTrustedRoots) {
  ServerProcess server;
  // The key pair has to be in the work directory before StartSite, which starts the server with
  // SSL_MODE on.
  testing_support::WriteLocalhostKeyPair(server.work(), "chain.pem", "key.pem");
  SiteOptions site;
  site.env_file = {{"SSL_MODE", "ON"}};  // CHAIN and KEY already name <work>/chain.pem and key.pem
  const std::string url = server.StartSite(site);
  // Stops the case if the site came up on plain HTTP, where the certificate checks below would
  // prove nothing.
  ASSERT_THAT(url, StartsWith("https://"));
  // The certificate is self-signed, so naming it as the CA bundle makes it its own trusted root.
  // RunCtl passes on little more than the given variables, so runs without trust don't inherit a
  // bundle setting from the caller.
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
  // Each run is a new process with a new environment, so trust must be passed again; the cookie
  // alone is not enough.
  CtlRun added = RunCtl(
      {"-cmd", "menu", "-text", "Over TLS", "-redirect", "/tls", "-cookie", cookie, "-address", url}, trust);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "menu item uploaded successfully.\n");

  // The same live cookie and a complete item, with just the trust left out, so the failure can
  // come from nothing but the certificate. Status 1 instead of menu's 3 marks a request that got
  // no answer.
  CtlRun untrusted =
      RunCtl({"-cmd", "menu", "-text", "Untrusted", "-redirect", "/u", "-cookie", cookie, "-address", url});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_THAT(untrusted.out, StartsWith(std::string(kRequestFailed) + " "));
  EXPECT_THAT(untrusted.out, HasSubstr("certificate"));
  // One row in the whole table: the trusted item arrived and "Untrusted" did not.
  EXPECT_EQ(QueryRows(server.work().File("sqlite.db"), "SELECT text FROM menu"), (Rows{{"Over TLS"}}));
}

// Posts are listed with their states; they can't be removed from here.
TEST_F(CtlSite, ListsPostsWithTheirStates) {
  const testing_support::Admin admin{url_, cookie_};
  for (
      const std::string_view json : {
          R"({"title":"Ctl plain","body":"b","category":"blog"})",
          R"({"title":"Ctl draft","body":"b","category":"creative","state":"draft"})",
          R"({"title":"Ctl later","body":"b","category":"blog","state":"scheduled","publish_at":"2999-01-01T01:00:00+01:00"})",
      }) {
    // A post that wasn't accepted would make the list checks below fail for the wrong reason, so
    // the case stops here and shows its JSON.
    ASSERT_EQ(testing_support::AddPost(admin, json).status, 200) << json;
  }
  const std::vector<std::string> session = {"-kind", "posts", "-cookie", cookie_, "-address", url_};
  CtlRun listed = RunCtl(With({"-cmd", "list"}, session));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // Ids are made by the server, so their form is checked and not their value: 36 characters of hex
  // digits and hyphens.
  const std::string id_pattern = "[0-9a-f-]{36}";
  // The fields are state, publish time, category, id and title, split by tabs. This post was sent
  // without a state and is listed as published, with "-" for the time.
  EXPECT_THAT(listed.out, testing::ContainsRegex("published\t-\tblog\t" + id_pattern + "\tCtl plain\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("draft\t-\tcreative\t" + id_pattern + "\tCtl draft\n"));
  // The time is shown in UTC: 01:00 at +01:00 becomes 00:00:00Z. The year 2999 keeps the post from
  // falling due while the test runs.
  EXPECT_THAT(listed.out, testing::ContainsRegex("scheduled\t2999-01-01T00:00:00Z\tblog\t" + id_pattern +
                                                 "\tCtl later\n"));

  // -text names a post that exists, so the refusal is about the kind and not about a missing item.
  // Both streams are searched together, which leaves open where the message is printed.
  CtlRun removed = RunCtl(With({"-cmd", "remove", "-text", "Ctl plain"}, session));
  EXPECT_NE(removed.status, 0);
  EXPECT_THAT(removed.err + removed.out, HasSubstr("can only be listed"));
}

}  // namespace
}  // namespace ctl_testing
