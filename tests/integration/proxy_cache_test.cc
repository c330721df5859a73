// nginx with proxy_cache in front of the server, configured as the README
// shows: page views come from nginx's cache after a 304 revalidation, an
// administrator's write shows on the next view, and nothing private (the
// administration area, answers that set a cookie) is ever stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "support/http_client.h"
#include "support/ports.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::ServerProcess;

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The README's caching block as written, with the test's ports and
// directories, plus a header that says how nginx answered.
std::string nginxConfig(const std::string& dir, int port, int upstream) {
  const std::string readme = readWhole(std::string(std::getenv("BRISEL_SOURCE_DIR")) + "/README.md");
  const std::size_t start = readme.find("```nginx\n");
  if (start == std::string::npos) throw std::runtime_error("README.md has no nginx block");
  const std::size_t from = start + 9;
  std::string block = readme.substr(from, readme.find("```", from) - from);
  // clang-format off
  const std::pair<std::string, std::string> edits[] = {
      {R"(/var/cache/nginx/brisel)", dir + "/cache"},
      {R"(listen 80;)", "listen 127.0.0.1:" + std::to_string(port) + ";\n    add_header X-Cache $upstream_cache_status always;"},
      {R"(127\.0\.0\.1:8080)", "127.0.0.1:" + std::to_string(upstream)},
  };
  // clang-format on
  for (const auto& [pattern, replacement] : edits) {
    const std::regex re(pattern);
    if (!std::regex_search(block, re))
      throw std::runtime_error("README's nginx block no longer has " + pattern);
    block = std::regex_replace(block, re, replacement);
  }
  return "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
         "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
         "  client_body_temp_path " +
         dir + "/body;\n  proxy_temp_path " + dir +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         dir + "/fcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n  scgi_temp_path " + dir + "/scgi;\n" + block +
         "}\n";
}

class ProxyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the README says: TRUSTED_PROXIES names nginx.
    upstream_url_ = brisel_.StartSite({.env_file = {{"TRUSTED_PROXIES", "127.0.0.1"}}});
    nginx_dir_ = nginx_.work().File("nginx");
    std::filesystem::create_directories(nginx_dir_ + "/cache");
    const int port = testing_support::FreeLoopbackPort();
    std::ofstream(nginx_dir_ + "/nginx.conf") << nginxConfig(nginx_dir_, port, brisel_.port());
    nginx_.Start({"-c", nginx_dir_ + "/nginx.conf", "-p", nginx_dir_, "-e", nginx_dir_ + "/error.log"}, {},
                 Nginx());
    ASSERT_TRUE(nginx_.WaitListening("127.0.0.1", port)) << nginx_.Stderr();
    front_ = "http://127.0.0.1:" + std::to_string(port);
    admin_ = testing_support::LoginAdmin(upstream_url_);
  }

  static std::string Nginx() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
      if (std::filesystem::exists(path)) return path;
    }
    return testing_support::FindOnPath("nginx");
  }

  // How many requests for `path` the server has logged with `status`.
  int Logged(const std::string& path, int status) {
    const std::string log = brisel_.Stdout();
    const std::regex line("\"GET " + path + " HTTP/1\\.[01]\" " + std::to_string(status) + " ");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
  }

  // Every file nginx stored, in one text.
  std::string CacheContents() {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nginx_dir_ + "/cache")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  // The cache's contents once they hold `text`, or as they are after ten
  // seconds without it.
  std::string CacheContentsOnce(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string all = CacheContents();
    while (all.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      all = CacheContents();
    }
    return all;
  }

  ServerProcess brisel_;
  ServerProcess nginx_;
  std::string upstream_url_;
  std::string nginx_dir_;
  std::string front_;
  testing_support::Admin admin_;
};

TEST_F(ProxyCacheTest, ViewsComeFromTheCacheAfterA304) {
  ASSERT_EQ(
      AddPost(admin_, {.title = "Cached", .created = "2024-01-02 03:04:05", .body = "b", .category = "blog"})
          .status,
      200);
  const FetchResult first = Fetch("GET", front_ + "/blog");
  ASSERT_EQ(first.status, 200) << first.error;
  EXPECT_THAT(first.body, HasSubstr("Cached"));
  EXPECT_EQ(first.Header("X-Cache").value_or(""), "MISS");
  // Once nginx's copy is a second old it asks again, with the ETag; the
  // server answers 304 and nginx serves its copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const int not_modified = Logged("/blog", 304);
  const FetchResult second = Fetch("GET", front_ + "/blog");
  EXPECT_EQ(second.Header("X-Cache").value_or(""), "REVALIDATED");
  EXPECT_EQ(second.body, first.body);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Logged("/blog", 304) == not_modified && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Logged("/blog", 304), not_modified + 1) << brisel_.Stdout();
  // Right after, views are served by nginx alone.
  const int asked = Logged("/blog", 200) + Logged("/blog", 304);
  const FetchResult third = Fetch("GET", front_ + "/blog");
  EXPECT_EQ(third.Header("X-Cache").value_or(""), "HIT");
  EXPECT_EQ(third.body, first.body);
  EXPECT_EQ(Logged("/blog", 200) + Logged("/blog", 304), asked);
}

TEST_F(ProxyCacheTest, AnAdminWriteShowsOnTheNextView) {
  ASSERT_EQ(Fetch("GET", front_ + "/blog").status, 200);
  const FetchResult cached = Fetch("GET", front_ + "/blog");
  ASSERT_EQ(cached.Header("X-Cache").value_or(""), "HIT");

  // The administrator writes through nginx and looks at the page; that
  // view passes the cache and refreshes it for everyone.
  testing_support::Admin through_front{front_, admin_.cookie};
  ASSERT_EQ(AddPost(through_front,
                    {.title = "Fresh", .created = "2024-01-02 03:04:05", .body = "b", .category = "blog"})
                .status,
            200);
  EXPECT_THAT(Fetch("GET", front_ + "/blog", through_front.CookieHeader()).body, HasSubstr("Fresh"));
  EXPECT_THAT(Fetch("GET", front_ + "/blog").body, HasSubstr("Fresh"));
}

TEST_F(ProxyCacheTest, NothingPrivateIsStored) {
  const HeaderList session = admin_.CookieHeader();
  for (int i = 0; i < 2; ++i) {
    for (const std::string path : {"/admin/panel", "/admin/posts/all", "/login"}) {
      SCOPED_TRACE(path);
      const bool login_page = path == "/login";  // with a session it forwards to the panel
      const FetchResult r = Fetch("GET", front_ + path, login_page ? HeaderList{} : session);
      ASSERT_EQ(r.status, 200);
      EXPECT_NE(r.Header("X-Cache").value_or(""), "HIT");
    }
    const FetchResult login = Fetch("POST", front_ + "/login", {{"Content-Type", "application/json"}},
                                    R"({"username":"admin","password":"correct horse"})");
    ASSERT_TRUE(login.Header("Set-Cookie"));
    EXPECT_NE(login.Header("X-Cache").value_or(""), "HIT");
  }
  // Something public is stored. nginx renames its cache file into place
  // only after it has answered, so the check waits for that entry; once it
  // is there, every earlier answer has been dealt with too.
  ASSERT_EQ(Fetch("GET", front_ + "/").status, 200);
  const std::string stored = CacheContentsOnce("public, no-cache");
  ASSERT_THAT(stored, HasSubstr("public, no-cache"));
  EXPECT_THAT(stored, Not(HasSubstr("Set-Cookie")));
  EXPECT_THAT(stored, Not(HasSubstr("private")));
  EXPECT_THAT(stored, Not(HasSubstr(admin_.cookie)));
}

// nginx names each client in X-Forwarded-For: one client's wrong guesses
// lock out that client, never everyone behind nginx.
TEST_F(ProxyCacheTest, GuessesLockOutTheGuesserNotTheOwner) {
  const HeaderList json = {{"Content-Type", "application/json"}};
  testing_support::FetchOptions guesser;
  guesser.local_address = "127.0.0.77";
  FetchResult guess;
  for (int i = 0; i < 7 && guess.status != 429; ++i) {
    guess = Fetch("POST", front_ + "/login", json, R"({"username":"admin","password":"guess"})", guesser);
  }
  EXPECT_EQ(guess.status, 429) << guess.body;
  EXPECT_THAT(brisel_.Stdout(), HasSubstr("127.0.0.77 - - ")) << "the access log names the client";

  testing_support::FetchOptions owner;
  owner.local_address = "127.0.0.78";
  const FetchResult login =
      Fetch("POST", front_ + "/login", json, R"({"username":"admin","password":"correct horse"})", owner);
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(login.Header("Set-Cookie").has_value());
}

}  // namespace
