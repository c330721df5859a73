// What the real server's answers say: the blog's description agrees with
// its order, a failed upload names no server path (the log does), and
// JSON members a record lacks are ignored whatever they hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
namespace fs = std::filesystem;

// Starts a server for each test, logs in as its administrator and checks the wording and status of
// what comes back over HTTP. SetUp keeps the site's address and the admin login, and the tests add
// posts, upload or send JSON through them. The answers are then searched for text that must or
// must not be there, and in the failed upload the server's error output is searched too. Because
// every test has its own server, posts and menu entries from one can't show up in another.
class AnswerTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = server_.StartSite();
    admin_ = testing_support::LoginAdmin(url_);
  }

  testing_support::ServerProcess server_;
  std::string url_;
  testing_support::Admin admin_;
};

TEST_F(AnswerTextsTest, BlogDescriptionMatchesItsOrder) {
  ASSERT_EQ(
      testing_support::AddPost(admin_, {.title = "First-written", .body = "a", .category = "blog"}).status,
      200);
  ASSERT_EQ(
      testing_support::AddPost(admin_, {.title = "Second-written", .body = "b", .category = "blog"}).status,
      200);
  const std::string page = Fetch("GET", url_ + "/blog").body;
  // The offset of each title stands for its place on the page. A missing title gives npos, the
  // largest size_t, which would pass as "later" for the second one, so both are checked before
  // they are compared.
  const std::size_t first = page.find("First-written");
  const std::size_t second = page.find("Second-written");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_LT(first, second) << "the listing is oldest first";
  EXPECT_THAT(page, HasSubstr("<meta name=\"description\" content=\"Posts from the blog, oldest first.\">"));
  EXPECT_THAT(page, Not(HasSubstr("newest")));
}

TEST_F(AnswerTextsTest, FailedUploadNamesNoServerPath) {
  const std::string images = server_.work().File("images");
  // The directory goes while the server is already running, so the failure comes from the upload
  // itself and not from the start.
  fs::remove_all(images);
  const FetchResult r = testing_support::Upload(
      admin_, {.file = std::string("\xFF\xD8\xFF\xE0 bytes"), .title = "T", .description = "D"});
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, HasSubstr("No such file or directory"));
  EXPECT_THAT(r.body, Not(HasSubstr(images)));
  EXPECT_THAT(r.body, Not(HasSubstr(server_.work().path())));
  EXPECT_THAT(r.body, Not(HasSubstr("/.upload-")));
  // Whoever runs the site still learns where it failed.
  EXPECT_THAT(server_.Stderr(), HasSubstr(images));
}

TEST_F(AnswerTextsTest, UnknownJsonMembersAreIgnoredWhateverTheyHold) {
  // 1e999 is valid JSON syntax but larger than a double can hold (about 1.8e308). The first three
  // rows put such a number in x, alone or nested; the last two put it in link and Row, where the
  // request must fail.
  const struct {
    const char* method;
    const char* path;
    std::string body;
    long status;
  } cases[] = {
      {"POST", "/admin/menu", R"({"x": 1e999, "link":"/huge","text":"Huge"})", 200},
      {"POST", "/admin/menu", R"({"link":"/deep","text":"Deep","x":[-2e400,{"y":1e999}]})", 200},
      {"POST", "/admin/posts", R"({"title":"t","body":"b","category":"blog","x":1e999})", 200},
      // Known fields still refuse what they don't hold.
      {"POST", "/admin/menu", R"({"link":1e999,"text":"x"})", 400},
      {"POST", "/admin/posts", R"({"title":"t","Row":1e999})", 500},
  };
  for (const auto& c : cases) {
    const FetchResult r = testing_support::SendJson(admin_, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << ": " << r.body.substr(0, 300);
  }
  // A status of 200 doesn't show that the entry was kept, so the home page must also offer both
  // links.
  const std::string menu = Fetch("GET", url_ + "/").body;
  EXPECT_THAT(menu, HasSubstr("hx-get=\"/huge\""));
  EXPECT_THAT(menu, HasSubstr("hx-get=\"/deep\""));

  const FetchResult login = Fetch("POST", url_ + "/login", {{"Content-Type", "application/json"}},
                                  R"({"username":"admin","password":"correct horse","n":1e999})");
  EXPECT_EQ(login.status, 200) << login.body.substr(0, 300);
}

}  // namespace
