// The administrator's login and sessions on the real server: credentials and
// the session cookie, the session guard, sessions that end, a hashed password,
// HTTPS and the session's lifetime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <crypt.h>

#include "integration/admin_site.h"

namespace admin_testing {
namespace {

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
  // The same credentials in two encodings: in a form body the plus sign stands for a blank, so
  // correct+horse is read as "correct horse".
  const std::vector<Case> cases = {
      {"json", kJson, CredentialsJson("admin", "correct horse")},
      {"form", "application/x-www-form-urlencoded", "username=admin&password=correct+horse"},
  };
  // Equal tokens collapse in a set, so a size of two after two logins proves that they differ.
  std::set<std::string> tokens;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchResult r = site_->Send("POST", "/login", "", c.body, c.content_type);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    // The login answers with the panel itself and not with a redirect; the button stored above
    // identifies it.
    EXPECT_THAT(r.body, HasSubstr(">Panel after login</button>"));
    const std::string token = SessionToken(r);
    // The token first appears in this answer, so Send hasn't recorded it. Without this the log
    // check at the end of the suite wouldn't look for it.
    site_->Remember(token);
    EXPECT_THAT(token, ContainsRegex(kUuidV4));
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 2u) << "two logins gave the same token";
  // Tried only after both logins, which shows that the second one didn't end the first one's
  // session.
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
  // clang-format on
  // Each from an address of its own: more failures from one address than
  // these would lock it out.
  int host = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchOptions from;
    from.local_address = "127.0.0." + std::to_string(host++);
    // Fetch is called directly because the requests of Site use its own fetch options, which can't
    // name a source address for one call.
    FetchResult r = Fetch("POST", site_->url() + "/login", {{"Content-Type", kJson}}, c.body, from);
    EXPECT_EQ(r.status, 400);
    // The same text for each case, so the answer doesn't tell whether the user name or the
    // password was wrong.
    EXPECT_EQ(r.body, R"({"Error":"Invalid credentials supplied."})");
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(r.Headers("Set-Cookie"), testing::SizeIs(0));
  }
}

TEST_F(AdminSite, LoginWithAnUnreadableBodyAnswersTheBindingError) {
  // The JSON breaks off after the comma. The status is the same as for wrong credentials, but the
  // message is free as long as it isn't empty.
  FetchResult r = site_->Send("POST", "/login", "", R"({"username": "admin", )");
  EXPECT_EQ(r.status, 400);
  EXPECT_THAT(json::parse(r.body, nullptr, false).value("Error", ""), testing::Ne("")) << r.body;
  EXPECT_THAT(r.Headers("Set-Cookie"), testing::SizeIs(0));
}

TEST_F(AdminSite, SessionCookieAttributesOverPlainHttp) {
  FetchResult r = site_->Send("POST", "/login", "", CredentialsJson("admin", "correct horse"));
  site_->Remember(SessionToken(r));
  // Has to stop the test on failure, because the next line takes the first element.
  ASSERT_EQ(r.Headers("Set-Cookie").size(), 1u);
  // Names are in lower case in this map, values keep theirs. Indexing gives an empty string both
  // for a missing attribute and for a flag without a value, so flags such as HttpOnly are tested
  // with count.
  std::map<std::string, std::string> a = CookieAttributes(r.Headers("Set-Cookie")[0]);
  EXPECT_EQ(a["x-server-auth"], SessionToken(r));
  // 1200 seconds are the twenty minutes that the server itself grants a session, as the expiry
  // suite at the end tests.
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

  // An empty token sends no cookie at all; the other one was never issued. Both must lead to the
  // form, since redirecting a dead session to the panel would only bounce it back here.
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
  // The bodies carry content to store, so that a handler that ran in spite of the guard could
  // leave a trace in the state.
  const std::string post = R"({"title":"guarded","body":"b","category":"blog"})";
  // A multipart body written by hand: its delimiter lines must match the boundary "b" in the
  // content type of the upload routes, and its lines end in CRLF.
  const std::string upload =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n\r\nxx\r\n--b--\r\n";
  struct Route {
    const char* method;
    std::string path;
    std::string body;
    // The default lets a route leave out its content type; only the two uploads give their own.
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
  // The last two cookies contain the live token and still must fail. The name has to match whole,
  // not as a prefix, and when it occurs twice the first value decides.
  const std::vector<std::pair<const char*, std::string>> cookies = {
      {"no cookie", ""},
      {"a token never issued", "X-Server-Auth=9b2e3c71-5d1f-4c3a-8e6b-0a4d2f7c9e15"},
      {"an empty value", "X-Server-Auth="},
      {"the live token under another name", "X-Server-Auth2=" + token_},
      {"a bad token before the live one", "X-Server-Auth=bad; X-Server-Auth=" + token_},
  };
  // Request, unlike Send, doesn't record tokens, so this one is added by hand for the log check.
  site_->Remember("9b2e3c71-5d1f-4c3a-8e6b-0a4d2f7c9e15");
  const std::string before = site_->StoredState();
  for (const auto& [what, cookie] : cookies) {
    for (const Route& r : routes) {
      SCOPED_TRACE(std::string(what) + ": " + r.method + " " + r.path);
      // Request is used because the cases vary the whole Cookie header, not just the token in it.
      FetchResult answer = site_->Request(r.method, r.path, cookie, r.body, r.content_type);
      EXPECT_EQ(answer.status, 302);
      EXPECT_EQ(answer.Header("Location"), "/login");
    }
  }
  // One comparison covers all 75 requests, fifteen routes with five cookies each.
  EXPECT_EQ(site_->StoredState(), before);
  EXPECT_TRUE(site_->process().WaitForStdout("named cookie not present"));
}

TEST_F(AdminSite, NoTokenReachesTheLogs) {
  // The test covers both sides of the guard: a live token that is issued and used, then three that
  // are refused. Login and Send record them all for the log check.
  const std::string fresh = site_->Login();
  EXPECT_EQ(site_->Send("GET", "/admin/panel", fresh).status, 200);
  EXPECT_EQ(site_->Send("POST", "/admin/menu", fresh, R"({"link":"/log","text":"log"})").status, 200);
  const std::string never_issued = "0d6f1c2e-8a4b-4f3d-9c5e-7b1a2d3e4f50";
  // A live token with one digit changed: the likeliest mistake of a client.
  std::string mangled = fresh;
  // Index 35 is the last character of a 36-character token. A '0' becomes '1' and anything else
  // becomes '0', so the result always differs and is still a hex digit.
  mangled[35] = mangled[35] == '0' ? '1' : '0';
  // Earlier tests on the shared site may have logged refusals already, so only the increase
  // counts.
  const std::size_t refusals = site_->Refusals();
  for (const std::string& bad : {never_issued, mangled, std::string("not-a-token-at-all")}) {
    EXPECT_EQ(site_->Send("GET", "/admin/panel", bad).status, 302);
  }
  // Waits for the three new lines before the logs are searched; a search made too early could pass
  // simply because nothing had been written yet.
  EXPECT_TRUE(site_->WaitForRefusals(refusals + 3)) << "the guard logged no refusals";
  site_->ExpectNoTokenInLogs();
}

// --- sessions that end: the page keeps its work ---------------------------

// A page's request (htmx) without a live session gets a notice placed
// beside the page, never the login form over it; other clients keep the
// redirect to the login page. Nothing is stored either way.
TEST_F(AdminSite, RefusedPageRequestsGetANoticeInsteadOfTheLoginForm) {
  const std::string before = site_->StoredState();
  for (const std::string cookie : {"", "X-Server-Auth=00000000-0000-4000-8000-000000000000"}) {
    SCOPED_TRACE(cookie.empty() ? "no cookie" : cookie);
    HeaderList headers = {{"Content-Type", kJson}};
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    // The first request lacks only the HX-Request header that is added below, so the different
    // answers depend on that header alone.
    FetchResult plain =
        Fetch("POST", site_->url() + "/admin/posts", headers, PostJson("Late", "text", "blog"));
    EXPECT_EQ(plain.status, 302);
    EXPECT_EQ(plain.Header("Location"), "/login");

    headers.emplace_back("HX-Request", "true");
    FetchResult page =
        Fetch("POST", site_->url() + "/admin/posts", headers, PostJson("Late", "text", "blog"));
    // A redirect would be followed inside the page's own request, and htmx would put the login
    // form into the page. The two headers override the element's target, so the notice is appended
    // at the end of the body and leaves the unsent work in place.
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
    // Logs in anew for each round, because ending the session behind the shared token would break
    // the other tests of the suite.
    const std::string token = site_->Login();
    HeaderList headers = {{"Cookie", "X-Server-Auth=" + token}};
    if (page) headers.emplace_back("HX-Request", "true");
    FetchResult out = Fetch("POST", site_->url() + "/admin/logout", headers);
    // A plain client gets 303, which makes it fetch the login page with GET. For htmx the answer
    // is 200 with HX-Redirect, which makes the browser load the whole page instead of swapping it
    // into the old one.
    EXPECT_EQ(out.status, page ? 200 : 303);
    EXPECT_EQ(out.Header(page ? "HX-Redirect" : "Location"), "/login");
    ASSERT_EQ(out.Headers("Set-Cookie").size(), 1u);
    std::map<std::string, std::string> a = CookieAttributes(out.Headers("Set-Cookie")[0]);
    // An empty value with Max-Age 0 makes the browser drop the cookie. Path and domain must equal
    // those set at login, or the browser would treat it as a different cookie and keep the old
    // one.
    EXPECT_EQ(a["x-server-auth"], "");
    EXPECT_EQ(a["max-age"], "0");
    EXPECT_EQ(a["path"], "/");
    EXPECT_EQ(a["domain"], BRISEL_DOMAIN_NAME);
    // Sends the old token again as if the client had ignored the expired cookie, so the session
    // must have ended on the server too.
    EXPECT_EQ(site_->Send("GET", "/admin/panel", token).status, 302) << "the session outlived the logout";
  }
  EXPECT_EQ(site_->Send("GET", "/admin/panel", token_).status, 200) << "another session ended too";
}

// --- a hashed password -----------------------------------------------------

// SHA-512-crypt of the site's password with a fixed salt.
std::string Sha512Crypt(const std::string& password) {
  // crypt_r needs its work area zeroed before the first use. The hash it returns lies in that
  // area, so it has to be copied into the returned string.
  crypt_data data{};
  // "$6$" selects SHA-512 and the text up to the next dollar sign is the salt.
  const char* hash = crypt_r(password.c_str(), "$6$brisel.test$", &data);
  // On failure crypt_r returns null or a text starting with an asterisk, depending on the library.
  // Both become "", which the prefix check in the test then reports.
  return hash && hash[0] == '$' ? hash : "";
}

// The server is configured with the hash only; StartSite still logs in as on any other site.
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
  // The fixed salt makes this the same hash that the server was given. An empty result, meaning
  // that hashing failed, stops the test here.
  ASSERT_THAT(hash, StartsWith("$6$brisel.test$"));
  // The token stems from the login in StartSite. Had that been refused, it would be empty and this
  // request would get a redirect.
  EXPECT_EQ(site_->Send("GET", "/admin/panel", token_).status, 200) << "the plain password was not admitted";
  // The hash itself would be admitted if the setting were compared as plain text. The other two
  // are the password with its last letter in upper case and the bare salt prefix.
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
  // The certificate is self-signed, so the one chain file serves both sides: the server presents
  // it and the client accepts it as its own authority.
  SelfSignedPair() { testing_support::WriteLocalhostKeyPair(dir_, "chain.pem", "key.pem"); }
  std::string chain() const { return dir_.File("chain.pem"); }
  std::string key() const { return dir_.File("key.pem"); }

 private:
  testing_support::TempDir dir_;
};

class AdminHttps : public SiteFixture {
 protected:
  // Builds the site directly and not through StartSite, which passes no certificate and logs in by
  // a helper meant for plain HTTP. The shared token is therefore not set by this suite, and its
  // tests must log in themselves.
  static void SetUpTestSuite() {
    // Must come before the options, which need the paths of the written files.
    pair_ = std::make_unique<SelfSignedPair>();
    SiteOptions options;
    options.env_file = {{"SSL_MODE", "ON"}, {"CHAIN", pair_->chain()}, {"KEY", pair_->key()}};
    site_ = std::make_unique<Site>(options, pair_->chain());
  }
  // Hides the base version, so it has to call it for the log check. The server goes first and the
  // directory with its certificate and key afterwards.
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
  // The client's error is printed because a failed TLS handshake would leave no useful answer
  // body.
  ASSERT_EQ(r.status, 200) << r.error;
  ASSERT_EQ(r.Headers("Set-Cookie").size(), 1u);
  std::map<std::string, std::string> a = CookieAttributes(r.Headers("Set-Cookie")[0]);
  // The counterpart of the plain HTTP test, where this attribute must be absent: a browser
  // wouldn't return a Secure cookie over an unencrypted connection.
  EXPECT_TRUE(a.count("secure"));
  EXPECT_TRUE(a.count("httponly"));
  EXPECT_EQ(a["samesite"], "Strict");
  EXPECT_EQ(site_->Send("GET", "/admin/panel", SessionToken(r)).status, 200);
}

// --- session lifetime ------------------------------------------------------

// Where Debian's libfaketime lives, or "" when it isn't installed.
std::string FakeTimeLibrary() {
  // The first directory that has the library wins; the multithreaded build of it is the one looked
  // for.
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
    // Leaves the site unset, which SetUp takes as the sign to skip each test and the base teardown
    // tolerates.
    if (FakeTimeLibrary().empty()) return;
    clock_dir_ = std::make_unique<testing_support::TempDir>();
    // The offset file has to exist before the server starts, since the preloaded library reads it
    // from then on.
    SetClockAhead("+0");
    SiteOptions options;
    // These variables go to the server process only, so the clock of the test itself stays true.
    // Without the last one libfaketime would keep an offset for a while after reading it, and a
    // jump would take effect late.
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
    // Both names are in one directory, so the rename replaces the old file in a single step and a
    // reader finds either the old offset or the new one.
    fs::rename(clock_dir_->File("offset.new"), clock_dir_->File("offset"));
  }

  static std::unique_ptr<testing_support::TempDir> clock_dir_;
};
std::unique_ptr<testing_support::TempDir> AdminSessionExpiry::clock_dir_;

TEST_F(AdminSessionExpiry, TokenLivesTwentyMinutes) {
  // Sets the offset explicitly, so the login time doesn't depend on what ran before.
  SetClockAhead("+0");
  const std::string token = site_->Login();
  // 19 minutes are 1140 seconds, one minute short of the 1200 allowed; 21 minutes are 1260, one
  // minute past them. The margin absorbs the real time that the requests take.
  SetClockAhead("+19m");
  EXPECT_EQ(site_->Send("GET", "/admin/panel", token).status, 200) << "refused after 19 minutes";
  EXPECT_EQ(site_->Send("GET", "/login", token).status, 302);

  // The token was used successfully at 19 minutes. If use renewed a session, it would now be good
  // until minute 39, so a refusal at 21 shows that the lifetime runs from the login.
  SetClockAhead("+21m");
  const std::string before = site_->StoredState();
  FetchResult stale = site_->Send("POST", "/admin/menu", token, R"({"link":"/late","text":"late"})");
  EXPECT_EQ(stale.status, 302) << "accepted after 21 minutes";
  EXPECT_EQ(stale.Header("Location"), "/login");
  const HeaderList from_page = {
      {"Cookie", "X-Server-Auth=" + token}, {"Content-Type", kJson}, {"HX-Request", "true"}};
  // The same stale token sent as a page's request: it must get the notice with 401, just like a
  // request without any session.
  FetchResult stale_page =
      Fetch("POST", site_->url() + "/admin/menu", from_page, R"({"link":"/late","text":"late"})");
  EXPECT_EQ(stale_page.status, 401);
  EXPECT_THAT(stale_page.body, HasSubstr(kSessionEnded));
  EXPECT_EQ(site_->StoredState(), before);
  EXPECT_EQ(site_->Send("GET", "/login", token).status, 200) << "the login page took a stale token as live";

  // A login at the later time opens a session of its own.
  EXPECT_EQ(site_->Send("GET", "/admin/panel", site_->Login()).status, 200);
  // The suite shares one server, so the clock is put back for whatever runs next.
  SetClockAhead("+0");
}

// Uses a site of its own and no fixture, because a restart would end the session that the tests of
// a suite share.
TEST(AdminRestart, TokensDieWithTheProcess) {
  Site site;
  const std::string token = site.Login();
  ASSERT_EQ(site.Send("GET", "/admin/panel", token).status, 200);
  // The server comes back in the same directory and so with the same database; a refusal
  // afterwards shows that sessions aren't restored from disk.
  site.Restart();
  EXPECT_EQ(site.Send("GET", "/admin/panel", token).status, 302);
  // No fixture teardown runs for this test, so it has to make the log check itself.
  site.ExpectNoTokenInLogs();
}

}  // namespace
}  // namespace admin_testing
