// What the owner meets in the browser: pages fetched by htmx name
// themselves for the tab's title, a link to / inside the page brings the
// home content alone, and refusals say why (a wrong password, a host name
// whose cookie the browser would drop, an upload over the limit).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

// Added to a GET, this asks for the fragment that an htmx swap would load; the same path without
// it gives the whole page. Tests that need further headers spell out a list of their own.
const HeaderList kHtmx = {{"HX-Request", "true"}};

// One server, one login and one homepage post serve the whole suite. A test that stored another
// homepage post or changed the password would therefore be felt by the others.
class OwnerPagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    // The limit is set low so that the upload test can pass it with a small body. It holds for the
    // whole suite, since the server reads it from the environment file it starts with.
    admin_ = new Admin(
        testing_support::LoginAdmin(server_->StartSite({.env_file = {{"ADMIN_BODY_LIMIT", "4096"}}})));
    // The category puts the post on the home page, and the & and < in its body let a test tell
    // escaped text from raw.
    ASSERT_EQ(
        testing_support::AddPost(
            *admin_,
            {.title = "Welcome home", .created = "c", .body = "Home & <hearth>", .category = "homepage"})
            .status,
        200);
  }
  static void TearDownTestSuite() {
    delete admin_;
    delete server_;
  }
  static std::string Base() { return admin_->base; }
  // The same port as Base() under another host name, for example localhost:8080 for port 8080. It
  // is sent as the Host header, while the connection itself still goes to Base().
  static std::string Localhost() { return "localhost:" + std::to_string(server_->port()); }
  // JsonQuote has to supply the quotes around the password, as the literal before it ends at the
  // colon. LoginJson("nope") gives {"username":"admin","password":"nope"}.
  static std::string LoginJson(std::string_view password) {
    return std::string(R"({"username":"admin","password":)") + testing_support::JsonQuote(password) + "}";
  }

  static ServerProcess* server_;
  static Admin* admin_;
};

ServerProcess* OwnerPagesTest::server_ = nullptr;
Admin* OwnerPagesTest::admin_ = nullptr;

TEST_F(OwnerPagesTest, AFragmentNamesItsPageForTheTabTitle) {
  struct Case {
    std::string path;
    std::string header;  // X-Page-Title, percent-encoded
    std::string title;   // the full page's <title>
  };
  // clang-format off
  const Case cases[] = {
      {"/blog",    "Blog%20%C2%B7%20brisel",        "<title>Blog \u00b7 brisel</title>"},
      {"/digital", "Digital%20art%20%C2%B7%20brisel", "<title>Digital art \u00b7 brisel</title>"},
      {"/login",   "Login%20%C2%B7%20brisel",       "<title>Login \u00b7 brisel</title>"},
      {"/",        "brisel",                        "<title>brisel</title>"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult fragment = Fetch("GET", Base() + c.path, kHtmx);
    EXPECT_EQ(fragment.status, 200);
    // %20 is a space and %C2%B7 the two UTF-8 bytes of the middle dot, so the value stays plain
    // ASCII. The home page has the site name alone, without a separator.
    EXPECT_EQ(fragment.Header("X-Page-Title"), c.header);
    // A fragment has no title element, so the header is what carries the name.
    EXPECT_THAT(fragment.body, Not(HasSubstr("<title>")));
    const FetchResult page = Fetch("GET", Base() + c.path);
    EXPECT_THAT(page.body, StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(page.body, HasSubstr(c.title));
  }
  // A login through the form (htmx) answers the panel, named too.
  const FetchResult panel =
      Fetch("POST", Base() + "/login",
            {{"HX-Request", "true"}, {"Host", Localhost()}, {"Content-Type", "application/json"}},
            LoginJson("correct horse"));
  // The Host header matters here: an htmx login without it is answered 403, as the table of host
  // names below shows.
  EXPECT_EQ(panel.status, 200);
  EXPECT_EQ(panel.Header("X-Page-Title"), "Admin%20panel%20%C2%B7%20brisel");
}

TEST_F(OwnerPagesTest, AnHtmxLinkToTheHomePageGetsTheHomeContentAlone) {
  const FetchResult fragment = Fetch("GET", Base() + "/", kHtmx);
  ASSERT_EQ(fragment.status, 200);
  EXPECT_THAT(fragment.body, HasSubstr("Home &amp; &lt;hearth&gt;"));
  // The fragment goes inside the page that is already open, so a frame of its own would give that
  // page a second bar and a second main element.
  EXPECT_THAT(fragment.body, Not(HasSubstr("<html")));
  EXPECT_THAT(fragment.body, Not(HasSubstr("id=\"siteBar\"")));
  EXPECT_THAT(fragment.body, Not(HasSubstr("id=\"main\"")));
  // One address has two answers, so a cache must keep them apart by this header. A missing header
  // becomes "" and fails the match.
  EXPECT_THAT(fragment.Header("Vary").value_or(""), HasSubstr("HX-Request"));

  const FetchResult page = Fetch("GET", Base() + "/");
  EXPECT_THAT(page.body, HasSubstr("id=\"siteBar\""));
  EXPECT_THAT(page.body, HasSubstr("Home &amp; &lt;hearth&gt;"));
  EXPECT_THAT(page.Header("Vary").value_or(""), HasSubstr("HX-Request"));
}

TEST_F(OwnerPagesTest, AWrongPasswordIsPutIntoWordsForAPlainForm) {
  const FetchResult form =
      Fetch("POST", Base() + "/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
            "username=admin&password=nope");
  EXPECT_EQ(form.status, 400);
  EXPECT_THAT(form.Header("Content-Type").value_or(""), StartsWith("text/html"));
  EXPECT_THAT(form.body, HasSubstr("Wrong user name or password"));
  EXPECT_THAT(form.body, HasSubstr("name=\"password\""));  // the form again, to try once more
  // A refused login must not leave a session behind.
  EXPECT_TRUE(form.Headers("Set-Cookie").empty());

  // JSON callers (the login form through htmx, brisel-ctl) keep their answer.
  const FetchResult json =
      Fetch("POST", Base() + "/login", {{"Content-Type", "application/json"}}, LoginJson("nope"));
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(json.body, R"({"Error":"Invalid credentials supplied."})");
}

TEST_F(OwnerPagesTest, ABrowserOnAnotherHostNameIsToldWhereToLogIn) {
  struct Case {
    std::string name;
    HeaderList headers;
    long status;
    bool cookie;
  };
  // The password is right in every case, so the headers alone decide. Either HX-Request or
  // Sec-Fetch-Site marks a browser, which is refused unless the host name fits the cookie.
  const Case cases[] = {
      {"htmx_on_the_cookie_domain", {{"HX-Request", "true"}, {"Host", Localhost()}}, 200, true},
      {"htmx_on_an_address", {{"HX-Request", "true"}}, 403, false},
      {"browser_fetch_on_an_address", {{"Sec-Fetch-Site", "same-origin"}}, 403, false},
      {"a_program_on_an_address", {}, 200, true},  // brisel-ctl keeps working by address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList headers = c.headers;
    headers.push_back({"Content-Type", "application/json"});
    const FetchResult answer = Fetch("POST", Base() + "/login", headers, LoginJson("correct horse"));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(!answer.Headers("Set-Cookie").empty(), c.cookie);
    if (c.status == 403) {
      EXPECT_THAT(answer.body, HasSubstr("log in at http://" + Localhost() + "/login"));
    }
  }
}

TEST_F(OwnerPagesTest, ABodyOverTheLimitIsRefusedWithTheLimitNamed) {
  // The session is sent so that the size, and not a missing login, is what gets the upload
  // refused: 8192 bytes are twice the limit.
  HeaderList headers = admin_->CookieHeader();
  headers.push_back({"Content-Type", "application/octet-stream"});
  const FetchResult answer = Fetch("POST", Base() + "/admin/images/upload", headers, std::string(8192, 'x'));
  EXPECT_EQ(answer.status, 413);
  EXPECT_THAT(answer.body, HasSubstr("at most 4096 bytes"));
}

}  // namespace
