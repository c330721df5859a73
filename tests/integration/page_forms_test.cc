// One address, two answers: htmx gets a page's fragment, every other GET
// the whole page with a head that names it; unknown addresses, the icon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::ServerProcess;

const HeaderList kHtmx = {{"HX-Request", "true"}};
const HeaderList kBrowser = {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
// The eight bytes of the PNG signature, then plain text. It is no real picture, but the favicon
// test only needs to get the same bytes back.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "stored menu icon";

// Takes the first list by value and appends to that copy, so the shared constants stay as they
// are. A name found in both lists is sent twice.
HeaderList With(HeaderList a, const HeaderList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One site is filled once for the suite, and its tests only read it. Besides the server and the
// login, the fixture keeps the path of the one stored post, whose identifier is known only after
// it has been stored.
class PageFormsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    admin_ = new Admin(testing_support::LoginAdmin(
        server_->StartSite({.env_file = {{"SITE_URL", "https://example.org/"}}})));
    // The menu entry and the picture give the side menu and the gallery something to show.
    ASSERT_EQ(testing_support::AddMenu(*admin_, "/blog", "Blog").status, 200);
    // The title needs escaping, and the body has a heading, emphasis, a double hyphen and an
    // ampersand, so that the rendered page and the plain excerpt in the head differ visibly.
    ASSERT_EQ(testing_support::AddPost(*admin_, {.title = "Tides & <moons>",
                                                 .created = "c",
                                                 .body = "## Low\n\nThe sea -- *out* & back.",
                                                 .category = "blog"})
                  .status,
              200);
    ASSERT_EQ(testing_support::Upload(*admin_, {.file = "jpeg", .title = "Dusk", .description = "d"}).status,
              200);
    // The identifier is read from the listing's fragment. The list must not be empty, because
    // front() on an empty vector is undefined.
    const std::vector<std::string> ids =
        testing_support::PostIds(Fetch("GET", admin_->base + "/blog", kHtmx).body);
    ASSERT_FALSE(ids.empty());
    post_ = new std::string("/writing/" + ids.front());
  }
  static void TearDownTestSuite() {
    delete post_;
    delete admin_;
    delete server_;
  }
  static FetchResult Get(const std::string& path, const HeaderList& headers = {}) {
    return Fetch("GET", admin_->base + path, headers);
  }

  static ServerProcess* server_;
  static Admin* admin_;
  static std::string* post_;
};

ServerProcess* PageFormsTest::server_ = nullptr;
Admin* PageFormsTest::admin_ = nullptr;
std::string* PageFormsTest::post_ = nullptr;

TEST_F(PageFormsTest, HtmxGetsTheFragmentEveryOtherGetTheFullPage) {
  // The table is built inside the test because it uses the post's path and the session cookie,
  // which exist only once the suite is set up.
  const struct {
    std::string path;
    HeaderList session;
    std::string content;  // a piece of the fragment
    bool stable = true;   // the same bytes on every request (no clock in it)
  } cases[] = {
      {"/blog", {}, "stretched-link"},
      {"/creative", {}, "container-fluid row"},
      {"/digital", {}, "/api/v1/images/"},
      {*post_, {}, "<h2"},
      {"/login", {}, "name=\"username\""},
      {"/admin/panel", admin_->CookieHeader(), "container-fluid row"},
      {"/admin/posts/all", admin_->CookieHeader(), "/admin/options/"},
      {"/admin/posts", admin_->CookieHeader(), "hx-post=\"/admin/posts\"", false},
      {"/admin/upload", admin_->CookieHeader(), "/admin/images/upload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The session goes along with both forms, so the administration pages differ from the public
    // ones only in their cookie.
    const FetchResult fragment = Get(c.path, With(c.session, kHtmx));
    ASSERT_EQ(fragment.status, 200);
    EXPECT_THAT(fragment.body, HasSubstr(c.content));
    // None of the frame may come with the fragment: htmx puts it into a page that already has one.
    EXPECT_THAT(fragment.body, Not(HasSubstr("<html")));
    EXPECT_THAT(fragment.body, Not(HasSubstr("id=\"main\"")));
    EXPECT_THAT(fragment.body, Not(HasSubstr("mySidenav")));
    EXPECT_THAT(fragment.Header("Vary").value_or(""), HasSubstr("HX-Request"));

    // A plain GET, and htmx's history restore after a reload, want the page.
    for (const HeaderList& headers : {HeaderList{}, With(kHtmx, {{"HX-History-Restore-Request", "true"}})}) {
      const FetchResult page = Get(c.path, With(c.session, headers));
      ASSERT_EQ(page.status, 200);
      EXPECT_THAT(page.body, StartsWith("<!DOCTYPE html>"));
      EXPECT_THAT(page.body, HasSubstr("<nav id=\"mySidenav\""));
      EXPECT_THAT(page.body, HasSubstr("/api/v1/cdn/htmx.min.js"));
      if (c.stable) {
        // The whole fragment must occur byte for byte in the page, which proves that both forms
        // are made from the same content. The editor is left out, as its clock may move between
        // the two requests.
        EXPECT_THAT(page.body, HasSubstr(fragment.body)) << "the fragment stands inside the page";
      }
      EXPECT_THAT(page.body, HasSubstr(c.content));
      EXPECT_THAT(page.Header("Vary").value_or(""), HasSubstr("HX-Request"));
    }
  }
}

TEST_F(PageFormsTest, AdministrationPagesStillNeedASession) {
  // A link opened, or htmx restoring its history, goes on to the login page.
  for (const HeaderList& headers : {HeaderList{}, With(kHtmx, {{"HX-History-Restore-Request", "true"}})}) {
    const FetchResult r = Get("/admin/panel", headers);
    // A browser can follow a redirect to the login page, so the visitor ends up somewhere useful.
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("Location"), "/login");
  }
  // A plain htmx request gets the bare status instead: it would follow a redirect unseen and put
  // the login page into the open one.
  EXPECT_EQ(Get("/admin/panel", kHtmx).status, 401);
}

TEST_F(PageFormsTest, EachPageNamesItselfInItsHead) {
  // The home page is named by the site alone, and the other titles put their own name first. Only
  // the post is an article; the rest are of type website.
  const struct {
    std::string path;
    std::string title;
    std::string type;
    std::string description;
  } cases[] = {
      {"/", "<title>brisel</title>", "website", "content=\"A personal website"},
      {"/blog", "<title>Blog \u00b7 brisel</title>", "website", "content=\"Posts from the blog"},
      {"/digital", "<title>Digital art \u00b7 brisel</title>", "website", "content=\"A gallery"},
      {"/login", "<title>Login \u00b7 brisel</title>", "website", "content=\"Sign in"},
      // The post's title escaped, its excerpt as plain text (escaped again),
      // as its card shows it: without Markdown, punctuation as typed.
      {*post_, "<title>Tides &amp; &lt;moons&gt; \u00b7 brisel</title>", "article",
       "<meta name=\"description\" content=\"Low The sea -- out &amp; back.\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult page = Get(c.path);
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr(c.title));
    EXPECT_THAT(page.body, HasSubstr("<meta property=\"og:type\" content=\"" + c.type + "\">"));
    EXPECT_THAT(page.body, HasSubstr(c.description));
    // SITE_URL, its trailing slash dropped, makes the absolute links.
    EXPECT_THAT(page.body, HasSubstr("<link rel=\"canonical\" href=\"https://example.org" + c.path + "\">"));
    EXPECT_THAT(page.body,
                HasSubstr("<meta property=\"og:url\" content=\"https://example.org" + c.path + "\">"));
    EXPECT_THAT(page.body, HasSubstr("<link rel=\"icon\" href=\"/favicon.ico\">"));
  }
}

TEST_F(PageFormsTest, OnlyABrowserGetsTheNotFoundPage) {
  // Three things are needed together for the page: the method GET, an Accept header that names
  // text/html, and no HX-Request. Each of the later rows lacks one of them.
  const struct {
    std::string method;
    HeaderList headers;
    bool page;
  } cases[] = {
      {"GET", kBrowser, true},
      {"GET", {}, false},
      {"GET", {{"Accept", "*/*"}}, false},
      {"GET", With(kBrowser, kHtmx), false},
      {"POST", kBrowser, false},
  };
  for (const auto& c : cases) {
    // /admin is only the beginning of other addresses and has no page itself, and /Blog differs
    // from a real page in case alone.
    for (const std::string path : {"/no/such/page", "/admin", "/Blog"}) {
      SCOPED_TRACE(c.method + " " + path + (c.page ? " as a browser" : ""));
      const FetchResult r = Fetch(c.method, admin_->base + path, c.headers);
      EXPECT_EQ(r.status, 404);
      if (c.page) {
        EXPECT_THAT(r.body, StartsWith("<!DOCTYPE html>"));
        EXPECT_THAT(r.body, HasSubstr("Page not found"));
        EXPECT_THAT(r.body, HasSubstr("<nav id=\"mySidenav\""));
        EXPECT_THAT(r.body, Not(HasSubstr("such/page"))) << "the page repeats nothing of the request";
        EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
      } else {
        // Compared whole, so the plain answer may not carry any markup.
        EXPECT_EQ(r.body, "404 page not found");
        EXPECT_THAT(r.Header("Content-Type").value_or(""), StartsWith("text/plain"));
      }
    }
  }
}

TEST_F(PageFormsTest, AStaleLinkToAPostShowsTheNotFoundPage) {
  // A well-formed identifier that no post in this suite has, as if the post had been deleted since
  // the link was made.
  const std::string gone = "/writing/0b6f3a9e-4c1d-4e6b-9a51-2f1d7c3e8a40";
  const FetchResult page = Fetch("GET", admin_->base + gone, kBrowser);
  EXPECT_EQ(page.status, 404);
  EXPECT_THAT(page.body, HasSubstr("Page not found"));
  EXPECT_THAT(page.body, HasSubstr("<nav id=\"mySidenav\""));
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  // htmx and programs keep the store's error.
  for (const HeaderList& headers : {HeaderList{}, With(kBrowser, kHtmx)}) {
    const FetchResult r = Fetch("GET", admin_->base + gone, headers);
    // The status differs too: the same address is 404 for a browser and 500 for the others.
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.body, HasSubstr("row not exists"));
  }
}

// This test has a server of its own because it needs the site both before and after menu.png is
// stored, and a stored asset would change the icon for a shared suite.
TEST(FaviconTest, TheStoredMenuIconOrTheBuiltInOne) {
  ServerProcess server;
  const Admin admin = testing_support::LoginAdmin(server.StartSite());
  const FetchResult built_in = Fetch("GET", admin.base + "/favicon.ico");
  ASSERT_EQ(built_in.status, 200);
  EXPECT_EQ(built_in.Header("Content-Type"), "image/png");
  EXPECT_THAT(built_in.body, StartsWith(std::string("\x89PNG\r\n\x1a\n", 8)));
  // More than the signature alone, so a picture does follow it.
  EXPECT_GT(built_in.body.size(), 8u);

  ASSERT_EQ(testing_support::AddAsset(admin, "menu.png", kPng).status, 200);
  const FetchResult stored = Fetch("GET", admin.base + "/favicon.ico");
  ASSERT_EQ(stored.status, 200);
  // The stored bytes come back unchanged and replace the built-in icon without a restart.
  EXPECT_EQ(stored.body, kPng);
}

}  // namespace
