// The administrator's side of the real server, shared by the admin_*_test.cc
// files: a running site that remembers every session token that crossed its
// boundary, fixtures with one site for a whole suite, and the texts and
// helpers the suites read answers with. Every fixture checks at the end that
// no session token it saw reached the server's output.
#pragma once

#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "support/sqlite_rows.h"
#include "support/temp_dir.h"

namespace admin_testing {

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

inline constexpr const char* kJson = "application/json";
inline constexpr const char* kUuidV4 =
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$";

inline std::string CredentialsJson(const std::string& user, const std::string& password) {
  return json{{"username", user}, {"password", password}}.dump();
}

// The value of the session cookie that `r` sets, or "" when it sets none.
inline std::string SessionToken(const FetchResult& r) {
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
    start();
  }

  // Ends the server and starts it again in the same directory.
  void Restart() {
    server_.Kill();
    start();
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
  testing_support::Rows Query(const std::string& sql) const {
    try {
      return testing_support::QueryRows(server_.work().File("sqlite.db"), sql, "<null>");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return {};
    }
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
  void start() {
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

  inline static std::unique_ptr<Site> site_;
  inline static std::string token_;
};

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

// The attributes of a Set-Cookie line, by name, in lower case; the first
// element is the cookie itself.
inline std::map<std::string, std::string> CookieAttributes(const std::string& line) {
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

inline std::string PostJson(const std::string& title, const std::string& body, const std::string& category,
                            const std::string& created = "2024-06-01 09:05:03 +0000 UTC",
                            const std::string& id = "") {
  json j{{"title", title}, {"created", created}, {"body", body}, {"category", category}};
  if (!id.empty()) j["id"] = id;
  return j.dump();
}

// The "upload_status" fragment's message and colour, or "?" when `body`
// isn't one.
inline std::pair<std::string, std::string> StatusOf(const std::string& body) {
  static const std::regex kStatus(R"(style="color: ([a-z]+);[^"]*">([^<]*)</div>)");
  std::smatch m;
  if (!std::regex_search(body, m, kStatus)) return {"?", "?"};
  return {m[2], m[1]};
}

using Status = std::pair<std::string, std::string>;
inline const Status kUpdated{"Update Successful!", "green"};
inline const Status kUpdateFailed{"Update Failed!", "red"};

inline constexpr const char* kSessionEnded =
    "Your session has ended. Log in again in another tab, then send again.";

}  // namespace admin_testing
