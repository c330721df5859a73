// The administrator's side of the real server: login and the session
// cookie, the session guard, the JSON interface for the site furniture, post
// editing and image upload. Every fixture checks at the end that no session
// token it saw reached the server's output.
#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/server_process.h"
#include "support/site_client.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
using testing_support::Upload;
namespace fs = std::filesystem;

constexpr const char* kJson = "application/json";
constexpr const char* kUuidV4 = "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$";

std::string CredentialsJson(const std::string& user, const std::string& password) {
  return json{{"username", user}, {"password", password}}.dump();
}

// The value of the session cookie that `r` sets, or "" when it sets none.
std::string SessionToken(const FetchResult& r) {
  for (const std::string& line : r.Headers("Set-Cookie")) {
    static const std::regex kCookie(R"(^X-Server-Auth=([^;]*))");
    std::smatch m;
    if (std::regex_search(line, m, kCookie)) return m[1];
  }
  return "";
}

// One running server, with read access to its database and a record of
// every session token that crossed its boundary.
class Site {
 public:
  static constexpr std::string_view kRefusal = "session guard: refused";

  // Over HTTPS when `cacert` names the certificate the server presents for
  // "localhost".
  explicit Site(SiteOptions options = {}, std::string cacert = "") : options_(std::move(options)) {
    fetch_.cacert = std::move(cacert);
    Start();
  }

  // Ends the server and starts it again in the same directory.
  void Restart() {
    server_.Kill();
    Start();
  }

  ServerProcess& process() { return server_; }
  const std::string& url() const { return url_; }
  std::string ImageDir() const { return server_.work().File("images"); }

  // Logs in as the site's administrator (plain HTTP only); the token, or ""
  // on failure.
  std::string Login() {
    std::string token = testing_support::Login(url_);
    EXPECT_FALSE(token.empty()) << "the administrator's login was refused";
    Remember(token);
    return token;
  }

  // For the seeding helpers; `token` is remembered.
  testing_support::Admin admin(const std::string& token) {
    Remember(token);
    return {url_, token};
  }

  // `cookie` is the whole value of a Cookie header ("" sends none); a body
  // goes with `content_type`.
  FetchResult Request(const std::string& method, const std::string& path, const std::string& cookie,
                      const std::string& body = "", const std::string& content_type = kJson) {
    HeaderList headers;
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    if (!body.empty() || method != "GET") headers.emplace_back("Content-Type", content_type);
    return Fetch(method, url_ + path, headers, body, fetch_);
  }

  // A request with the session cookie set to `token` (none when empty).
  FetchResult Send(const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body = "", const std::string& content_type = kJson) {
    Remember(token);
    return Request(method, path, token.empty() ? "" : "X-Server-Auth=" + token, body, content_type);
  }

  // Every tokenlike value presented to or issued by the server.
  void Remember(const std::string& token) {
    if (!token.empty()) tokens_.insert(token);
  }

  // Rows of a query on the server's database, each column as text (a NULL
  // as "<null>").
  std::vector<std::vector<std::string>> Query(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    const std::string path = server_.work().File("sqlite.db");
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "can't open " << path << ": " << sqlite3_errmsg(db);
      sqlite3_close(db);
      return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
            row.push_back("<null>");
            continue;
          }
          const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
          row.emplace_back(bytes ? bytes : "", sqlite3_column_bytes(stmt, i));
        }
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  // Rows of all six tables and the files of the image directory: what a
  // refused request must leave unchanged.
  std::string StoredState() const {
    std::string state;
    for (const char* table : {"posts", "images", "menu", "navbar", "assets", "admin"}) {
      state += std::string(table) + "=" + Query("SELECT count(*) FROM " + std::string(table))[0][0] + " ";
    }
    std::error_code ec;
    long files = 0;
    for (auto it = fs::directory_iterator(ImageDir(), ec); !ec && it != fs::directory_iterator(); ++it)
      ++files;
    return state + "files=" + std::to_string(files);
  }

  // No token seen by this site, whole or by its first or last group, is in
  // the server's standard output or error.
  void ExpectNoTokenInLogs() {
    const std::string logs = server_.Stdout() + server_.Stderr();
    for (const std::string& token : tokens_) {
      std::vector<std::string> pieces = {token};
      if (token.size() == 36) pieces.insert(pieces.end(), {token.substr(0, 8), token.substr(24)});
      for (const std::string& piece : pieces) {
        const std::size_t at = logs.find(piece);
        if (at == std::string::npos) continue;
        const std::size_t line = logs.rfind('\n', at) + 1;
        ADD_FAILURE() << "token " << token
                      << " reached the server's output: " << logs.substr(line, logs.find('\n', at) - line);
      }
    }
  }

  // The guard's refusal lines so far, and a wait until there are `n`.
  std::size_t Refusals() const {
    const std::string out = server_.Stdout();
    std::size_t n = 0;
    for (std::size_t at = out.find(kRefusal); at != std::string::npos; at = out.find(kRefusal, at + 1)) ++n;
    return n;
  }
  bool WaitForRefusals(std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Refusals() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void Start() {
    url_ = server_.StartSite(options_);
    if (!fetch_.cacert.empty()) url_ = "https://localhost:" + std::to_string(server_.port());
  }

  SiteOptions options_;
  FetchOptions fetch_;
  ServerProcess server_;
  std::string url_;
  std::set<std::string> tokens_;
};

// One server for a whole fixture, logged in once; the fixture's log check
// runs when its last test is done.
class SiteFixture : public testing::Test {
 protected:
  static void StartSite(const SiteOptions& options = {}) {
    site_ = std::make_unique<Site>(options);
    token_ = site_->Login();
  }
  static void TearDownTestSuite() {
    if (site_) site_->ExpectNoTokenInLogs();
    site_.reset();
  }

  static std::unique_ptr<Site> site_;
  static std::string token_;
};
std::unique_ptr<Site> SiteFixture::site_;
std::string SiteFixture::token_;

// The site's defaults, run in a time zone other than UTC so that a local
// time passed off as UTC shows.
class AdminSite : public SiteFixture {
 protected:
  static void SetUpTestSuite() {
    SiteOptions options;
    options.process_env = {{"TZ", "Asia/Kolkata"}};
    StartSite(options);
  }
};

// --- login -----------------------------------------------------------------

TEST_F(AdminSite, LoginAcceptsJsonAndFormBodies) {
  // A panel button, so that the answer can be recognised as the admin panel.
  ASSERT_EQ(site_
                ->Send("POST", "/admin/panel", token_,
                       R"({"tables":{"loginmarker":[{"display_name":"Panel after login","link":"/x"}]}})")
                .status,
            200);
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"json", kJson, CredentialsJson("admin", "correct horse")},
      {"form", "application/x-www-form-urlencoded", "username=admin&password=correct+horse"},
  };
  std::set<std::string> tokens;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchResult r = site_->Send("POST", "/login", "", c.body, c.content_type);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(r.body, HasSubstr(">Panel after login</button>"));
    const std::string token = SessionToken(r);
    site_->Remember(token);
    EXPECT_THAT(token, ContainsRegex(kUuidV4));
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 2u) << "two logins gave the same token";
  for (const std::string& token : tokens) {
    EXPECT_EQ(site_->Send("GET", "/admin/panel", token).status, 200) << "a session was not accepted";
  }
}

TEST_F(AdminSite, LoginRefusesWrongCredentialsWithoutACookie) {
  struct Case {
    const char* name;
    std::string body;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"wrong password", CredentialsJson("admin", "wrong horse")},
      {"password with a trailing blank", CredentialsJson("admin", "correct horse ")},
      {"unknown user", CredentialsJson("root", "correct horse")},
      {"user name in another case", CredentialsJson("Admin", "correct horse")},
      {"empty password", CredentialsJson("admin", "")},
      {"both empty", CredentialsJson("", "")},
      {"no fields", "{}"},
      {"keys of another record", R"({"link":"admin","text":"correct horse"})"},
  };
  // Each from an address of its own: more failures from one address than
  // these would lock it out.
  int host = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchOptions from;
    from.local_address = "127.0.0." + std::to_string(host++);
    FetchResult r = Fetch("POST", site_->url() + "/login", {{"Content-Type", kJson}}, c.body, from);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"Error":"Invalid credentials supplied."})");
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(r.Headers("Set-Cookie"), testing::SizeIs(0));
  }
}

TEST_F(AdminSite, LoginWithAnUnreadableBodyAnswersTheBindingError) {
  FetchResult r = site_->Send("POST", "/login", "", R"({"username": "admin", )");
  EXPECT_EQ(r.status, 400);
  EXPECT_THAT(json::parse(r.body, nullptr, false).value("Error", ""), testing::Ne("")) << r.body;
  EXPECT_THAT(r.Headers("Set-Cookie"), testing::SizeIs(0));
}

// The attributes of a Set-Cookie line, by name, in lower case; the first
// element is the cookie itself.
std::map<std::string, std::string> CookieAttributes(const std::string& line) {
  std::map<std::string, std::string> attributes;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, ';');) {
    part.erase(0, part.find_first_not_of(' '));
    const std::size_t eq = part.find('=');
    std::string name = part.substr(0, eq);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    attributes[name] = eq == std::string::npos ? "" : part.substr(eq + 1);
  }
  return attributes;
}

TEST_F(AdminSite, SessionCookieAttributesOverPlainHttp) {
  FetchResult r = site_->Send("POST", "/login", "", CredentialsJson("admin", "correct horse"));
  site_->Remember(SessionToken(r));
  ASSERT_EQ(r.Headers("Set-Cookie").size(), 1u);
  std::map<std::string, std::string> a = CookieAttributes(r.Headers("Set-Cookie")[0]);
  EXPECT_EQ(a["x-server-auth"], SessionToken(r));
  EXPECT_EQ(a["max-age"], "1200");
  EXPECT_EQ(a["path"], "/");
  EXPECT_EQ(a["domain"], BRISEL_DOMAIN_NAME);
  EXPECT_TRUE(a.count("httponly"));
  EXPECT_EQ(a["samesite"], "Strict");
  EXPECT_FALSE(a.count("secure")) << "Secure over plain HTTP";
  EXPECT_FALSE(a.count("expires"));
}

TEST_F(AdminSite, LoginPageRedirectsALiveSession) {
  FetchResult live = site_->Send("GET", "/login", token_);
  EXPECT_EQ(live.status, 302);
  EXPECT_EQ(live.Header("Location"), "/admin/panel");

  for (const std::string& token : {std::string(), std::string("2f1e4a60-0c4c-4b8e-9d0f-6f0e1d9c0b7a")}) {
    SCOPED_TRACE("cookie: " + token);
    FetchResult form = site_->Send("GET", "/login", token);
    EXPECT_EQ(form.status, 200);
    EXPECT_THAT(form.body, HasSubstr(R"(hx-post="/login")"));
    EXPECT_THAT(form.body, HasSubstr(R"(name="password")"));
  }
}

// --- the session guard -----------------------------------------------------

TEST_F(AdminSite, GuardRefusesEveryRouteWithoutALiveSessionAndRunsNoHandler) {
  const std::string post = R"({"title":"guarded","body":"b","category":"blog"})";
  const std::string upload =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n\r\nxx\r\n--b--\r\n";
  struct Route {
    const char* method;
    std::string path;
    std::string body;
    std::string content_type = kJson;
  };
  const std::vector<Route> routes = {
      {"GET", "/admin/upload", ""},
      {"POST", "/admin/upload", upload, "multipart/form-data; boundary=b"},
      {"POST", "/admin/images/upload", upload, "multipart/form-data; boundary=b"},
      {"POST", "/admin/asset", R"({"Name":"guarded","Data":"eHg="})"},
      {"GET", "/admin/panel", ""},
      {"POST", "/admin/panel", R"({"tables":{"guarded":[{"display_name":"g","link":"/g"}]}})"},
      {"POST", "/admin/menu", R"({"link":"/guarded","text":"guarded"})"},
      {"POST", "/admin/navbar", R"({"png":"eHg=","link":"guarded.png","redirect":"/"})"},
      {"GET", "/admin/posts/all", ""},
      {"GET", "/admin/posts/some-id", ""},
      {"GET", "/admin/options/some-id", ""},
      {"GET", "/admin/posts", ""},
      {"POST", "/admin/posts", post},
      {"PATCH", "/admin/posts", post},
      {"DELETE", "/admin/posts/some-id", ""},
  };
  const std::vector<std::pair<const char*, std::string>> cookies = {
      {"no cookie", ""},
      {"a token never issued", "X-Server-Auth=9b2e3c71-5d1f-4c3a-8e6b-0a4d2f7c9e15"},
      {"an empty value", "X-Server-Auth="},
      {"the live token under another name", "X-Server-Auth2=" + token_},
      {"a bad token before the live one", "X-Server-Auth=bad; X-Server-Auth=" + token_},
  };
  site_->Remember("9b2e3c71-5d1f-4c3a-8e6b-0a4d2f7c9e15");
  const std::string before = site_->StoredState();
  for (const auto& [what, cookie] : cookies) {
    for (const Route& r : routes) {
      SCOPED_TRACE(std::string(what) + ": " + r.method + " " + r.path);
      FetchResult answer = site_->Request(r.method, r.path, cookie, r.body, r.content_type);
      EXPECT_EQ(answer.status, 302);
      EXPECT_EQ(answer.Header("Location"), "/login");
    }
  }
  EXPECT_EQ(site_->StoredState(), before);
  EXPECT_TRUE(site_->process().WaitForStdout("named cookie not present"));
}

TEST_F(AdminSite, NoTokenReachesTheLogs) {
  const std::string fresh = site_->Login();
  EXPECT_EQ(site_->Send("GET", "/admin/panel", fresh).status, 200);
  EXPECT_EQ(site_->Send("POST", "/admin/menu", fresh, R"({"link":"/log","text":"log"})").status, 200);
  const std::string never_issued = "0d6f1c2e-8a4b-4f3d-9c5e-7b1a2d3e4f50";
  // A live token with one digit changed: the likeliest mistake of a client.
  std::string mangled = fresh;
  mangled[35] = mangled[35] == '0' ? '1' : '0';
  const std::size_t refusals = site_->Refusals();
  for (const std::string& bad : {never_issued, mangled, std::string("not-a-token-at-all")}) {
    EXPECT_EQ(site_->Send("GET", "/admin/panel", bad).status, 302);
  }
  EXPECT_TRUE(site_->WaitForRefusals(refusals + 3)) << "the guard logged no refusals";
  site_->ExpectNoTokenInLogs();
}

// --- the JSON interface ----------------------------------------------------

TEST_F(AdminSite, PanelEntriesWithoutRowsStoreNothing) {
  const std::vector<std::string> bodies = {R"({"tables":{}})", R"({"tables":null})", "{}",
                                           R"({"tables":{"empty":[]}})", R"({"Tables":{}})"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const std::string before = site_->StoredState();
    FetchResult r = site_->Send("POST", "/admin/panel", token_, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Categories populated.");
    EXPECT_EQ(r.Header("Content-Type"), "text");
    EXPECT_EQ(site_->StoredState(), before);
  }
}

TEST_F(AdminSite, PanelRowsAreFiledUnderTheirCategoriesAndShownInColumns) {
  FetchResult r = site_->Send("POST", "/admin/panel", token_, R"({"tables":{
      "zz-second":[{"display_name":"Z one","link":"/z1"},{"display_name":"Z two","link":"/z2"}],
      "aa-first":[{"display_name":"A one","link":"/a1"},{"display_name":"A two","link":"/a2"}]}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "Categories populated.");
  EXPECT_THAT(site_->Query("SELECT category, display_name, link FROM admin "
                           "WHERE category IN ('aa-first', 'zz-second') ORDER BY category, row"),
              ElementsAre(ElementsAre("aa-first", "A one", "/a1"), ElementsAre("aa-first", "A two", "/a2"),
                          ElementsAre("zz-second", "Z one", "/z1"), ElementsAre("zz-second", "Z two", "/z2")));

  FetchResult panel = site_->Send("GET", "/admin/panel", token_);
  ASSERT_EQ(panel.status, 200);
  EXPECT_THAT(panel.body, ContainsRegex(">aa-first</div>(.|\n)*hx-get=\"/a1\"[^>]*>A one<(.|\n)*>A two<"
                                        "(.|\n)*>zz-second</div>(.|\n)*>Z one<(.|\n)*>Z two<"));
}

TEST_F(AdminSite, MenuItemsAreStoredAsSentEvenTwice) {
  for (int i = 0; i < 2; ++i) {
    FetchResult r = site_->Send("POST", "/admin/menu", token_, R"({"link":"/twice","text":"Twice"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "menu item added.");
    EXPECT_EQ(r.Header("Content-Type"), "text");
  }
  EXPECT_THAT(site_->Query("SELECT link, text FROM menu WHERE link = '/twice'"),
              ElementsAre(ElementsAre("/twice", "Twice"), ElementsAre("/twice", "Twice")));
  EXPECT_THAT(Fetch("GET", site_->url() + "/").body, HasSubstr("Twice"));
}

// Bytes with a NUL, a line break and a high byte, and their Base64.
const std::string kIconBytes("\x89PNG\r\n\x1a\n\0\xff", 10);
constexpr const char* kIconBase64 = "iVBORw0KGgoA/w==";

TEST_F(AdminSite, NavbarItemStoresItsIconAsAnAssetNamedByTheLink) {
  FetchResult r = site_->Send("POST", "/admin/navbar", token_,
                              json{{"png", kIconBase64}, {"link", "nav-icon.png"}, {"redirect", "/blog"}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "navbar item added.");
  EXPECT_EQ(r.Header("Content-Type"), "text");
  EXPECT_THAT(site_->Query("SELECT png, redirect FROM navbar WHERE link = 'nav-icon.png'"),
              ElementsAre(ElementsAre(kIconBytes, "/blog")));
  FetchResult icon = Fetch("GET", site_->url() + "/api/v1/assets/nav-icon.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.body, kIconBytes);
}

TEST_F(AdminSite, AssetIsStoredWithAnEmptyAnswer) {
  struct Case {
    std::string body;
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {json{{"Name", "icon-a.png"}, {"Data", kIconBase64}}.dump(), "icon-a.png", kIconBytes},
      {json{{"name", "icon-b.png"}, {"data", kIconBase64}}.dump(), "icon-b.png", kIconBytes},
      {json{{"Name", "icon-empty.png"}, {"Data", ""}}.dump(), "icon-empty.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FetchResult r = site_->Send("POST", "/admin/asset", token_, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.Header("Content-Type").has_value()) << *r.Header("Content-Type");
    FetchResult stored = Fetch("GET", site_->url() + "/api/v1/assets/" + c.name);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, c.bytes);
  }
}

TEST_F(AdminSite, MissingBytesAreRefusedByTheStore) {
  struct Case {
    const char* path;
    std::string body;
    const char* column;
  };
  const std::vector<Case> cases = {
      {"/admin/asset", R"({"Name":"no-data.png"})", "assets.data"},
      {"/admin/asset", R"({"Name":"null-data.png","Data":null})", "assets.data"},
      {"/admin/navbar", R"({"link":"no-png.png","redirect":"/"})", "navbar.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string before = site_->StoredState();
    FetchResult r = site_->Send("POST", c.path, token_, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(json::parse(r.body, nullptr, false).value("Error", ""),
                HasSubstr(std::string("NOT NULL constraint failed: ") + c.column));
    EXPECT_EQ(site_->StoredState(), before);
  }
}

TEST_F(AdminSite, UnreadableBodiesAnswerTheDecoderError) {
  struct Case {
    const char* path;
    std::string body;
    std::string error;  // the whole text, or "" for any non-empty one
  };
  const std::vector<Case> cases = {
      {"/admin/menu", "", "EOF"},
      {"/admin/panel", "", "EOF"},
      {"/admin/navbar", "", "EOF"},
      {"/admin/asset", "", "EOF"},
      {"/admin/menu", R"({"link":"/x","text":)", ""},
      {"/admin/menu", "not json", ""},
      {"/admin/menu", R"({"link":5,"text":"five"})", ""},
      {"/admin/panel", R"({"tables":[1,2]})", ""},
      {"/admin/panel", R"({"tables":{"c":[{"display_name":1}]}})", ""},
      {"/admin/navbar", R"({"png":"not base64!","link":"bad.png"})", ""},
      {"/admin/asset", R"({"Name":"bad.png","Data":"eHg"})", ""},
      {"/admin/asset", R"({"Name":"bad.png","Data":7})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const std::string before = site_->StoredState();
    FetchResult r = site_->Send("POST", c.path, token_, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    json answer = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << r.body;
    EXPECT_EQ(answer.size(), 1u) << r.body;
    const std::string error = answer.value("Error", "");
    if (c.error.empty()) {
      EXPECT_THAT(error, testing::Ne(""));
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(site_->StoredState(), before);
  }
}

// --- post editing ----------------------------------------------------------

std::string PostJson(const std::string& title, const std::string& body, const std::string& category,
                     const std::string& created = "2024-06-01 09:05:03 +0000 UTC", const std::string& id = "") {
  json j{{"title", title}, {"created", created}, {"body", body}, {"category", category}};
  if (!id.empty()) j["id"] = id;
  return j.dump();
}

// The "upload_status" fragment's message and colour, or "?" when `body`
// isn't one.
std::pair<std::string, std::string> StatusOf(const std::string& body) {
  static const std::regex kStatus(R"(style="color: ([a-z]+);[^"]*">([^<]*)</div>)");
  std::smatch m;
  if (!std::regex_search(body, m, kStatus)) return {"?", "?"};
  return {m[2], m[1]};
}

using Status = std::pair<std::string, std::string>;
const Status kUpdated{"Update Successful!", "green"};
const Status kUpdateFailed{"Update Failed!", "red"};

TEST_F(AdminSite, CreatingAPostGivesItAFreshIdentifier) {
  const std::string chosen = "11111111-2222-4333-8444-555555555555";
  FetchResult r = site_->Send("POST", "/admin/posts", token_,
                              PostJson("Fresh id", "Body of the fresh post.", "blog", "created as sent", chosen));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(StatusOf(r.body), kUpdated);
  auto rows = site_->Query("SELECT id, created, body, category, sample FROM posts WHERE title = 'Fresh id'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0], chosen);
  EXPECT_THAT(rows[0][0], ContainsRegex(kUuidV4));
  EXPECT_THAT(rows[0], ElementsAre(testing::_, "created as sent", "Body of the fresh post.", "blog",
                                   "Body of the fresh post."));
}

TEST_F(AdminSite, UpdatingAPostKeepsItsCreationTimeAndRecomputesItsSample) {
  ASSERT_EQ(site_->Send("POST", "/admin/posts", token_, PostJson("Before update", "old body", "blog", "first time"))
                .status,
            200);
  auto rows = site_->Query("SELECT id FROM posts WHERE title = 'Before update'");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0][0];
  const std::string long_body(300, 'x');

  FetchResult r = site_->Send("PATCH", "/admin/posts", token_,
                              PostJson("After update", long_body, "technical", "second time", id));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(StatusOf(r.body), kUpdated);
  EXPECT_THAT(site_->Query("SELECT title, created, body, category, sample FROM posts WHERE id = '" + id + "'"),
              ElementsAre(ElementsAre("After update", "first time", long_body, "technical",
                                      std::string(256, 'x') + " ...")));
}

TEST_F(AdminSite, UpdatingOrDeletingAnUnknownPostSucceedsAndChangesNothing) {
  const std::string before = site_->StoredState();
  FetchResult update = site_->Send("PATCH", "/admin/posts", token_,
                                   PostJson("Ghost", "b", "blog", "t", "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(StatusOf(update.body), kUpdated);
  FetchResult del = site_->Send("DELETE", "/admin/posts/00000000-0000-4000-8000-000000000000", token_);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(StatusOf(del.body), Status("Delete Successful!", "green"));
  EXPECT_EQ(site_->StoredState(), before);
}

TEST_F(AdminSite, DeletingAPostRemovesIt) {
  ASSERT_EQ(site_->Send("POST", "/admin/posts", token_, PostJson("Doomed", "b", "creative")).status, 200);
  auto rows = site_->Query("SELECT id FROM posts WHERE title = 'Doomed'");
  ASSERT_EQ(rows.size(), 1u);
  FetchResult r = site_->Send("DELETE", "/admin/posts/" + rows[0][0], token_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(StatusOf(r.body), Status("Delete Successful!", "green"));
  EXPECT_THAT(site_->Query("SELECT id FROM posts WHERE title = 'Doomed'"), testing::SizeIs(0));
}

TEST_F(AdminSite, PostBodiesThatCantBeBoundFailWithoutStoring) {
  const std::vector<std::string> bodies = {R"({"title":42,"body":"b","category":"blog"})",
                                           R"({"title":"t","body":["b"],"category":"blog"})",
                                           R"({"title":"t",)", ""};
  for (const char* method : {"POST", "PATCH"}) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(std::string(method) + " " + body);
      const std::string before = site_->StoredState();
      FetchResult r = site_->Send(method, "/admin/posts", token_, body);
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(StatusOf(r.body), kUpdateFailed);
      EXPECT_EQ(site_->StoredState(), before);
    }
  }
}

TEST_F(AdminSite, OptionsOfferDeleteAndModifyForAnyIdentifier) {
  for (const std::string id : {"no-such-post", "6a3c5e1f-2b4d-4c6e-8f0a-1b2c3d4e5f60"}) {
    SCOPED_TRACE(id);
    FetchResult r = site_->Send("GET", "/admin/options/" + id, token_);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("hx-delete=\"/admin/posts/" + id + "\""));
    EXPECT_THAT(r.body, ContainsRegex("hx-get=\"/admin/posts/" + id + "\" hx-target=\"#main\">Modify<"));
  }
}

// The "Created" text of an editor: "YYYY-MM-DD HH:MM:SS[.fraction] +0000 UTC",
// the fraction without trailing zeros.
TEST_F(AdminSite, NewPostEditorPostsAndOffersTheCurrentUtcTime) {
  FetchResult r = site_->Send("GET", "/admin/posts", token_);
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"(<form hx-post="/admin/posts")"));
  EXPECT_THAT(r.body, Not(HasSubstr("hx-patch")));
  static const std::regex kCreated(
      R"(name="created"[^>]*>\n?((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(\.\d{0,8}[1-9])? \+0000 UTC)</textarea>)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.body, m, kCreated)) << r.body;
  std::tm shown{};
  shown.tm_year = std::stoi(m[2]) - 1900;
  shown.tm_mon = std::stoi(m[3]) - 1;
  shown.tm_mday = std::stoi(m[4]);
  shown.tm_hour = std::stoi(m[5]);
  shown.tm_min = std::stoi(m[6]);
  shown.tm_sec = std::stoi(m[7]);
  const long skew = static_cast<long>(timegm(&shown) - std::time(nullptr));
  EXPECT_LT(std::labs(skew), 120) << m[1] << " is not the current time in UTC";
  for (const auto& topic : {"technical", "blog", "creative", "homepage"}) {
    EXPECT_THAT(r.body, HasSubstr(std::string("<option value=\"") + topic + "\">"));
  }
}

TEST_F(AdminSite, EditorShowsAPostWithItsBodyRaw) {
  const std::string body = "# Heading\n\n<b>bold</b> & *em*\nsecond line";
  ASSERT_EQ(site_->Send("POST", "/admin/posts", token_, PostJson("To edit", body, "homepage", "when made")).status,
            200);
  auto rows = site_->Query("SELECT id FROM posts WHERE title = 'To edit'");
  ASSERT_EQ(rows.size(), 1u);
  FetchResult r = site_->Send("GET", "/admin/posts/" + rows[0][0], token_);
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"(<form hx-patch="/admin/posts")"));
  EXPECT_THAT(r.body, Not(HasSubstr(R"(hx-post="/admin/posts")")));
  EXPECT_THAT(r.body, HasSubstr(">Editing: To edit</p>"));
  EXPECT_THAT(r.body, ContainsRegex("name=\"title\"[^>]*>\n?To edit</textarea>"));
  EXPECT_THAT(r.body, HasSubstr(R"(name="id" type="text" readonly value=")" + rows[0][0] + "\""));
  EXPECT_THAT(r.body, ContainsRegex("name=\"created\"[^>]*>\n?when made</textarea>"));
  EXPECT_THAT(r.body, HasSubstr(R"(<option value="homepage" selected>homepage</option>)"));
  EXPECT_THAT(r.body, HasSubstr(R"(hx-post="/admin/preview")"));
  EXPECT_THAT(r.body, HasSubstr("# Heading\n\n&lt;b&gt;bold&lt;/b&gt; &amp; *em*\nsecond line</textarea>"));
  EXPECT_THAT(r.body, Not(HasSubstr("<h1")));
}

TEST_F(AdminSite, EditorForAnUnknownPostAnswersTheStoreError) {
  FetchResult r = site_->Send("GET", "/admin/posts/no-such-post", token_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(json::parse(r.body, nullptr, false).value("Error", ""), testing::Ne("")) << r.body;
}

// --- image upload ----------------------------------------------------------

// Picture bytes that look like a part's framing from inside.
// Bytes no picture format claims (a picture would be cleaned of its
// metadata), so they are stored exactly as they came.
const std::string kPicture = std::string("\x89PNX\r\n\x1a\n\0\0\r\n--not-the-boundary\r\n\xff\xfe", 30);

// A mebibyte of varied bytes, every value among them: it arrives in many reads.
std::string LargePicture() {
  std::string bytes(1 << 20, '\0');
  unsigned state = 1;
  for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  return bytes;
}

TEST_F(AdminSite, UploadStoresThePictureOnBothRoutes) {
  struct Case {
    const char* path;
    std::string title;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"/admin/images/upload", "Sunrise", kPicture},
      {"/admin/upload", "Dusk", kPicture},
      {"/admin/images/upload", "Nothing", ""},
      {"/admin/images/upload", "Large", LargePicture()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.title);
    FetchResult r = Upload(site_->admin(token_),
                           {.file = c.bytes, .title = c.title, .description = "a short phrase about " + c.title},
                           c.path);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(StatusOf(r.body), kUpdated);

    auto rows = site_->Query("SELECT id, desc FROM images WHERE title = '" + c.title + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "a short phrase about " + c.title);
    FetchResult image = Fetch("GET", site_->url() + "/api/v1/images/" + rows[0][0]);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, c.bytes);
    FetchResult gallery = Fetch("GET", site_->url() + "/digital");
    EXPECT_THAT(gallery.body, HasSubstr("/api/v1/images/" + rows[0][0]));
    EXPECT_THAT(gallery.body, HasSubstr("'" + c.title + "'</p>"));
  }
}

TEST_F(AdminSite, UploadWithoutAFilePartFailsAndStoresNothing) {
  const std::string file_under_another_name =
      "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nNo file\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"p.png\"\r\n\r\n" + kPicture +
      "\r\n--b--\r\n";
  const std::string before = site_->StoredState();
  const std::vector<std::pair<const char*, FetchResult>> answers = {
      {"text parts only", Upload(site_->admin(token_), {.title = "No file", .description = "d"})},
      // What a browser sends when no file was chosen.
      {"an empty file name", Upload(site_->admin(token_), {.file = "", .title = "No file", .file_name = ""})},
      {"file under another name", site_->Send("POST", "/admin/images/upload", token_, file_under_another_name,
                                              "multipart/form-data; boundary=b")},
      {"not a form", site_->Send("POST", "/admin/upload", token_, R"({"title":"json"})")},
  };
  for (const auto& [what, r] : answers) {
    SCOPED_TRACE(what);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(StatusOf(r.body).second, "red");
    EXPECT_THAT(StatusOf(r.body).first, testing::Ne(""));
  }
  EXPECT_EQ(site_->StoredState(), before);
}

TEST_F(AdminSite, UploadIntoAMissingImageDirectoryFailsAndTheServerGoesOn) {
  const std::string dir = site_->ImageDir();
  const std::string parked = dir + ".parked";
  const std::string before = site_->StoredState();
  fs::rename(dir, parked);
  FetchResult r = Upload(site_->admin(token_), {.file = kPicture, .title = "Lost"});
  fs::rename(parked, dir);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(StatusOf(r.body).second, "red");
  EXPECT_THAT(StatusOf(r.body).first, HasSubstr("No such file or directory")) << r.body;
  EXPECT_EQ(site_->StoredState(), before);
  EXPECT_TRUE(site_->process().Running());
  EXPECT_EQ(Fetch("GET", site_->url() + "/").status, 200);
}

// --- sessions that end: the page keeps its work ---------------------------

constexpr const char* kSessionEnded = "Your session has ended. Log in again in another tab, then send again.";

// A page's request (htmx) without a live session gets a notice placed
// beside the page, never the login form over it; other clients keep the
// redirect to the login page. Nothing is stored either way.
TEST_F(AdminSite, RefusedPageRequestsGetANoticeInsteadOfTheLoginForm) {
  const std::string before = site_->StoredState();
  for (const std::string cookie : {"", "X-Server-Auth=00000000-0000-4000-8000-000000000000"}) {
    SCOPED_TRACE(cookie.empty() ? "no cookie" : cookie);
    HeaderList headers = {{"Content-Type", kJson}};
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    FetchResult plain = Fetch("POST", site_->url() + "/admin/posts", headers, PostJson("Late", "text", "blog"));
    EXPECT_EQ(plain.status, 302);
    EXPECT_EQ(plain.Header("Location"), "/login");

    headers.emplace_back("HX-Request", "true");
    FetchResult page = Fetch("POST", site_->url() + "/admin/posts", headers, PostJson("Late", "text", "blog"));
    EXPECT_EQ(page.status, 401);
    EXPECT_EQ(page.Header("HX-Retarget"), "body");
    EXPECT_EQ(page.Header("HX-Reswap"), "beforeend");
    EXPECT_THAT(page.body, HasSubstr(kSessionEnded));
    EXPECT_THAT(page.body, Not(HasSubstr("<form")));
  }
  EXPECT_EQ(site_->StoredState(), before);
}

TEST_F(AdminSite, LogoutEndsTheSessionAndExpiresTheCookie) {
  for (const bool page : {false, true}) {
    SCOPED_TRACE(page ? "from a page" : "plain");
    const std::string token = site_->Login();
    HeaderList headers = {{"Cookie", "X-Server-Auth=" + token}};
    if (page) headers.emplace_back("HX-Request", "true");
    FetchResult out = Fetch("POST", site_->url() + "/admin/logout", headers);
    EXPECT_EQ(out.status, page ? 200 : 303);
    EXPECT_EQ(out.Header(page ? "HX-Redirect" : "Location"), "/login");
    ASSERT_EQ(out.Headers("Set-Cookie").size(), 1u);
    std::map<std::string, std::string> a = CookieAttributes(out.Headers("Set-Cookie")[0]);
    EXPECT_EQ(a["x-server-auth"], "");
    EXPECT_EQ(a["max-age"], "0");
    EXPECT_EQ(a["path"], "/");
    EXPECT_EQ(a["domain"], BRISEL_DOMAIN_NAME);
    EXPECT_EQ(site_->Send("GET", "/admin/panel", token).status, 302) << "the session outlived the logout";
  }
  EXPECT_EQ(site_->Send("GET", "/admin/panel", token_).status, 200) << "another session ended too";
}

TEST_F(AdminSite, PreviewRendersTheMarkdownAndStoresNothing) {
  const std::string before = site_->StoredState();
  FetchResult r = site_->Send("POST", "/admin/preview", token_,
                              PostJson("Draft <i>", "Tide *high* & <b>raw</b>", "", "soon"));
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("<em>high</em> &amp; <b>raw</b>"));
  EXPECT_THAT(r.body, HasSubstr("Draft &lt;i&gt;"));
  EXPECT_EQ(site_->StoredState(), before);
}

// The routes behind brisel-ctl's list and remove, answered as the adding
// routes are: JSON lists, short texts, and JSON error objects.
TEST_F(AdminSite, FurnitureIsListedAndRemovedThroughJsonRoutes) {
  ASSERT_EQ(site_->Send("POST", "/admin/menu", token_, R"({"link":"/doomed","text":"Doomed"})").status, 200);
  ASSERT_EQ(site_->Send("POST", "/admin/panel", token_,
                        R"({"tables":{"Doomed col":[{"display_name":"Doomed","link":"/admin/doomed"}]}})").status,
            200);
  ASSERT_EQ(site_->Send("POST", "/admin/navbar", token_, R"({"png":"iVBORw0KGgo=","link":"doomed.png","redirect":"/d"})")
                .status,
            200);

  struct Case {
    std::string list;     // the list route
    std::string listed;   // what the list holds of the item
    std::string remove;   // the remove route
    std::string item;     // the body that names it
    std::string removed;  // the answer text
    std::string missing;  // the error once it is gone
    std::string blank;    // a body that names nothing
    std::string blank_error;
  };
  const Case cases[] = {
      {"/admin/menu/items", R"({"link":"/doomed","text":"Doomed"})", "/admin/menu/remove", R"({"text":"Doomed"})",
       "menu item removed.", R"({"Error":"no menu item \"Doomed\""})", R"({"link":"/doomed"})",
       R"({"Error":"the menu item's text is empty"})"},
      {"/admin/panel/items", R"("Doomed col":[{"display_name":"Doomed","link":"/admin/doomed"}])",
       "/admin/panel/remove", R"({"tables":{"Doomed col":[{"display_name":"Doomed"}]}})", "admin item removed.",
       R"({"Error":"no admin item \"Doomed\" in column \"Doomed col\""})", R"({"tables":{}})",
       R"({"Error":"no admin item named"})"},
      {"/admin/navbar/items", R"({"png":null,"link":"doomed.png","redirect":"/d"})", "/admin/navbar/remove",
       R"({"link":"doomed.png"})", "navbar item removed.", R"({"Error":"no navbar item \"doomed.png\""})", "{}",
       R"({"Error":"the navbar item's link is empty"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    FetchResult listed = site_->Send("GET", c.list, token_);
    EXPECT_EQ(listed.status, 200);
    EXPECT_THAT(listed.Header("Content-Type").value_or(""), StartsWith("application/json"));
    EXPECT_THAT(listed.body, HasSubstr(c.listed));

    FetchResult blank = site_->Send("POST", c.remove, token_, c.blank);
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, c.blank_error);
    EXPECT_EQ(site_->Send("POST", c.remove, token_, "not json").status, 400);

    FetchResult removed = site_->Send("POST", c.remove, token_, c.item);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, c.removed);
    EXPECT_THAT(site_->Send("GET", c.list, token_).body, Not(HasSubstr(c.listed)));

    FetchResult again = site_->Send("POST", c.remove, token_, c.item);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, c.missing);
  }
}

// --- the post directory, on a site of its own ------------------------------

class AdminPostDirectory : public SiteFixture {
 protected:
  static void SetUpTestSuite() {
    StartSite();
    for (const auto& [title, category] : std::vector<std::pair<std::string, std::string>>{
             {"Tech one", "technical"}, {"Blog one", "blog"}, {"Blog two", "blog"},
             {"Site settings", "configuration"}, {"Uncategorised", ""}}) {
      // A post without a category would be shown nowhere: it is refused.
      EXPECT_EQ(site_->Send("POST", "/admin/posts", token_, PostJson(title, "body of " + title, category)).status,
                category.empty() ? 400 : 200);
    }
  }

  static std::string IdOf(const std::string& title) {
    auto rows = site_->Query("SELECT id FROM posts WHERE title = '" + title + "'");
    return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " posts titled " + title + ">";
  }
};

TEST_F(AdminPostDirectory, HasAColumnPerCategoryWithPostsInOrder) {
  FetchResult r = site_->Send("GET", "/admin/posts/all", token_);
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> columns;
  static const std::regex kColumn(R"(font-size: larger;">([^<]*)</div>)");
  for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), kColumn); it != std::sregex_iterator(); ++it) {
    columns.push_back((*it)[1]);
  }
  EXPECT_THAT(columns, ElementsAre("blog", "technical"));
  for (const char* title : {"Blog one", "Blog two", "Tech one"}) {
    EXPECT_THAT(r.body, HasSubstr("hx-get=\"/admin/options/" + IdOf(title) + "\" hx-swap=\"outerHTML\">" +
                                  title + "</button>"));
  }
  EXPECT_THAT(r.body, ContainsRegex("Blog one(.|\n)*Blog two(.|\n)*Tech one"));
  EXPECT_THAT(r.body, Not(HasSubstr("Site settings")));
  EXPECT_THAT(r.body, Not(HasSubstr("Uncategorised")));
}

TEST_F(AdminPostDirectory, EditorOpensAPostTheDirectoryLeavesOut) {
  FetchResult r = site_->Send("GET", "/admin/posts/" + IdOf("Site settings"), token_);
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, ContainsRegex("name=\"title\"[^>]*>\n?Site settings</textarea>"));
  EXPECT_THAT(r.body, HasSubstr(R"(<option value="configuration" selected>configuration</option>)"));
}

// --- a hashed password -----------------------------------------------------

// SHA-512-crypt of the site's password with a fixed salt.
std::string Sha512Crypt(const std::string& password) {
  crypt_data data{};
  const char* hash = crypt_r(password.c_str(), "$6$brisel.test$", &data);
  return hash && hash[0] == '$' ? hash : "";
}

class AdminHashedPassword : public SiteFixture {
 protected:
  static void SetUpTestSuite() {
    SiteOptions options;
    options.env_file = {{"PASSWORD", Sha512Crypt(testing_support::kSitePassword)}};
    StartSite(options);
  }
};

TEST_F(AdminHashedPassword, AdmitsThePlainPasswordOnly) {
  const std::string hash = Sha512Crypt(testing_support::kSitePassword);
  ASSERT_THAT(hash, StartsWith("$6$brisel.test$"));
  EXPECT_EQ(site_->Send("GET", "/admin/panel", token_).status, 200) << "the plain password was not admitted";
  for (const std::string& wrong : {hash, std::string("correct horsE"), std::string("$6$brisel.test$")}) {
    SCOPED_TRACE(wrong);
    FetchResult r = site_->Send("POST", "/login", "", CredentialsJson("admin", wrong));
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.Headers("Set-Cookie"), testing::SizeIs(0));
  }
}

// --- HTTPS -----------------------------------------------------------------

// A self-signed certificate for "localhost" and its key, in a directory of
// their own.
class SelfSignedPair {
 public:
  SelfSignedPair() { testing_support::WriteLocalhostKeyPair(dir_, "chain.pem", "key.pem"); }
  std::string chain() const { return dir_.File("chain.pem"); }
  std::string key() const { return dir_.File("key.pem"); }

 private:
  testing_support::TempDir dir_;
};

class AdminHttps : public SiteFixture {
 protected:
  static void SetUpTestSuite() {
    pair_ = std::make_unique<SelfSignedPair>();
    SiteOptions options;
    options.env_file = {{"SSL_MODE", "ON"}, {"CHAIN", pair_->chain()}, {"KEY", pair_->key()}};
    site_ = std::make_unique<Site>(options, pair_->chain());
  }
  static void TearDownTestSuite() {
    SiteFixture::TearDownTestSuite();
    pair_.reset();
  }
  static std::unique_ptr<SelfSignedPair> pair_;
};
std::unique_ptr<SelfSignedPair> AdminHttps::pair_;

TEST_F(AdminHttps, SessionCookieIsSecure) {
  FetchResult r = site_->Send("POST", "/login", "", CredentialsJson("admin", "correct horse"));
  site_->Remember(SessionToken(r));
  ASSERT_EQ(r.status, 200) << r.error;
  ASSERT_EQ(r.Headers("Set-Cookie").size(), 1u);
  std::map<std::string, std::string> a = CookieAttributes(r.Headers("Set-Cookie")[0]);
  EXPECT_TRUE(a.count("secure"));
  EXPECT_TRUE(a.count("httponly"));
  EXPECT_EQ(a["samesite"], "Strict");
  EXPECT_EQ(site_->Send("GET", "/admin/panel", SessionToken(r)).status, 200);
}

// --- session lifetime ------------------------------------------------------

// Where Debian's libfaketime lives, or "" when it isn't installed.
std::string FakeTimeLibrary() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
    const std::string path = std::string(dir) + "/faketime/libfaketimeMT.so.1";
    if (fs::exists(path)) return path;
  }
  return "";
}

// A site whose clocks, the monotonic one among them, run ahead by an offset
// the test sets; libfaketime reads it from a file at every clock reading.
class AdminSessionExpiry : public SiteFixture {
 protected:
  static void SetUpTestSuite() {
    if (FakeTimeLibrary().empty()) return;
    clock_dir_ = std::make_unique<testing_support::TempDir>();
    SetClockAhead("+0");
    SiteOptions options;
    options.process_env = {{"LD_PRELOAD", FakeTimeLibrary()},
                           {"FAKETIME_TIMESTAMP_FILE", clock_dir_->File("offset")},
                           {"FAKETIME_NO_CACHE", "1"}};
    StartSite(options);
  }
  static void TearDownTestSuite() {
    SiteFixture::TearDownTestSuite();
    clock_dir_.reset();
  }
  void SetUp() override {
    if (!site_) GTEST_SKIP() << "libfaketime is not installed (scripts/deps.sh test installs it)";
  }

  // `offset` in libfaketime's relative form, e.g. "+19m". Written whole, so
  // the server never reads half a file.
  static void SetClockAhead(const std::string& offset) {
    clock_dir_->Write("offset.new", offset + "\n");
    fs::rename(clock_dir_->File("offset.new"), clock_dir_->File("offset"));
  }

  static std::unique_ptr<testing_support::TempDir> clock_dir_;
};
std::unique_ptr<testing_support::TempDir> AdminSessionExpiry::clock_dir_;

TEST_F(AdminSessionExpiry, TokenLivesTwentyMinutes) {
  SetClockAhead("+0");
  const std::string token = site_->Login();
  SetClockAhead("+19m");
  EXPECT_EQ(site_->Send("GET", "/admin/panel", token).status, 200) << "refused after 19 minutes";
  EXPECT_EQ(site_->Send("GET", "/login", token).status, 302);

  SetClockAhead("+21m");
  const std::string before = site_->StoredState();
  FetchResult stale = site_->Send("POST", "/admin/menu", token, R"({"link":"/late","text":"late"})");
  EXPECT_EQ(stale.status, 302) << "accepted after 21 minutes";
  EXPECT_EQ(stale.Header("Location"), "/login");
  const HeaderList from_page = {{"Cookie", "X-Server-Auth=" + token}, {"Content-Type", kJson}, {"HX-Request", "true"}};
  FetchResult stale_page = Fetch("POST", site_->url() + "/admin/menu", from_page, R"({"link":"/late","text":"late"})");
  EXPECT_EQ(stale_page.status, 401);
  EXPECT_THAT(stale_page.body, HasSubstr(kSessionEnded));
  EXPECT_EQ(site_->StoredState(), before);
  EXPECT_EQ(site_->Send("GET", "/login", token).status, 200) << "the login page took a stale token as live";

  // A login at the later time opens a session of its own.
  EXPECT_EQ(site_->Send("GET", "/admin/panel", site_->Login()).status, 200);
  SetClockAhead("+0");
}

TEST(AdminRestart, TokensDieWithTheProcess) {
  Site site;
  const std::string token = site.Login();
  ASSERT_EQ(site.Send("GET", "/admin/panel", token).status, 200);
  site.Restart();
  EXPECT_EQ(site.Send("GET", "/admin/panel", token).status, 302);
  site.ExpectNoTokenInLogs();
}

}  // namespace

// clang-format on