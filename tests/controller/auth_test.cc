// Login, the session cookie and the guard of the administration area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "controller/handler_fixture.h"
#include "helpers/auth/authorize.h"
#include "helpers/records/session_cookie.h"

namespace controller {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;

// Supplies the login credentials through the environment and seeds one panel table and one menu
// entry, which is why a successful login answers with a known page. The destructor unsets both
// variables so that later tests in the process do not inherit them.
class AuthTest : public controller_testing::HandlerTest {
 protected:
  AuthTest() {
    ::setenv("USERNAME", "admin", 1);
    ::setenv("PASSWORD", "s3cret", 1);
    store_.tables.Tables["tools"] = {{"Posts", "/admin/posts/all"}};
    store_.menu.push_back({"/blog", "Blog"});
  }
  ~AuthTest() override {
    ::unsetenv("USERNAME");
    ::unsetenv("PASSWORD");
  }

  http::Response Login(http::Request req) {
    http::Response res;
    c_->Auth(req, res);
    return res;
  }

  // Runs the guard; returns whether it let the request through.
  bool Guard(std::optional<std::string> cookie, http::Response& res, std::string* log = nullptr) {
    // Captures standard output around the guard because a refusal is logged there. The text is
    // collected even when the caller passes no log, which keeps it out of the test's own output.
    http::Request req = BrowserRequest("GET", "/admin/panel");
    // Another cookie comes first, so the guard has to find its own by name within the header.
    if (cookie) req.headers.emplace_back("Cookie", "theme=dark; X-Server-Auth=" + *cookie);
    testing::internal::CaptureStdout();
    const bool passed = c_->IsAuthenticated(req, res);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return passed;
  }

  // The token in a Set-Cookie value.
  static std::string TokenOf(const std::string& set_cookie) {
    const std::string prefix = "X-Server-Auth=";
    EXPECT_EQ(set_cookie.rfind(prefix, 0), 0u) << set_cookie;
    // Takes what lies between the prefix and the first semicolon. The prefix has 14 characters, so
    // with a 36-character token the semicolon is at 50 and 50 - 14 = 36 characters are kept.
    return set_cookie.substr(prefix.size(), set_cookie.find(';') - prefix.size());
  }
};

TEST_F(AuthTest, JsonAndFormLoginsAnswerThePanelAndSetTheCookie) {
  const std::vector<http::Request> logins = {
      Json(R"({"username":"admin","password":"s3cret"})"),
      WithBody("POST", "application/x-www-form-urlencoded", "username=admin&password=s3cret"),
  };
  std::set<std::string> tokens;
  for (const http::Request& req : logins) {
    http::Response res = Login(req);
    EXPECT_EQ(res.status, 200);
    // Login answers with the panel page itself, not with a redirect to it.
    EXPECT_EQ(BodyOf(res), "[menu Blog][tools:(Posts /admin/posts/all)]");
    std::optional<std::string> cookie = HeaderOf(res, "Set-Cookie");
    ASSERT_TRUE(cookie.has_value());
    const std::string token = TokenOf(*cookie);
    EXPECT_EQ(token.size(), 36u);
    // The token must be known to the controller's session store, not merely look right in the
    // cookie.
    EXPECT_TRUE(c_->Sessions().Read(token));
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 2u);  // every login is a session of its own
}

TEST_F(AuthTest, CookieAttributes) {
  http::Response res = Login(Json(R"({"username":"admin","password":"s3cret"})"));
  const std::string cookie = HeaderOf(res, "Set-Cookie").value_or("");
  const std::string token = TokenOf(cookie);
  // The whole string is compared, so the order of attributes counts too. Max-Age is in seconds:
  // 1200 is 20 minutes, which fits GuardAdmitsOnlyLiveSessions, where a session lives at 19
  // minutes and is gone at 21.
  EXPECT_EQ(cookie, "X-Server-Auth=" + token +
                        "; Max-Age=1200; Path=/; Domain=example.org; HttpOnly; SameSite=Strict");

  // Served over HTTPS, the same login's cookie says Secure.
  Controller tls(Settings{.domain = "example.org", .secure_cookie = true}, store_, files_, renderer_,
                 std::make_unique<helpers::AuthCache>());
  http::Request req = Json(R"({"username":"admin","password":"s3cret"})");
  http::Response secure;
  tls.Auth(req, secure);
  const std::string secure_cookie = HeaderOf(secure, "Set-Cookie").value_or("");
  // Secure is expected last, after the attributes that the plain cookie already has.
  EXPECT_TRUE(secure_cookie.ends_with("; HttpOnly; SameSite=Strict; Secure")) << secure_cookie;
}

// A wrong password, an empty one and a wrong user share one message, so the answer does not tell
// which half was wrong. The empty body fails earlier, in binding, and reports EOF.
TEST_F(AuthTest, FailedLoginsAre400AndStoreNothing) {
  const struct {
    const char* label;
    http::Request req;
    std::string body;
  } cases[] = {
      {"wrong password", Json(R"({"username":"admin","password":"nope"})"),
       R"({"Error":"Invalid credentials supplied."})"},
      {"empty password", Json(R"({"username":"admin","password":""})"),
       R"({"Error":"Invalid credentials supplied."})"},
      {"wrong user", Json(R"({"username":"root","password":"s3cret"})"),
       R"({"Error":"Invalid credentials supplied."})"},
      {"empty body", Json(""), R"({"Error":"EOF"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    http::Response res = Login(tc.req);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(BodyOf(res), tc.body);
    EXPECT_EQ(HeaderOf(res, "Set-Cookie"), std::nullopt);
  }
  // Every case ran on the same controller, so zero here means that none of them opened a session.
  EXPECT_EQ(c_->Sessions().size(), 0u);
}

TEST_F(AuthTest, MalformedBodyIs400WithTheBindingError) {
  http::Response res = Login(Json("{not json"));
  EXPECT_EQ(res.status, 400);
  // Only the JSON envelope is checked; the parser's own wording is left open.
  EXPECT_EQ(BodyOf(res).rfind(R"({"Error":")", 0), 0u) << BodyOf(res);
  EXPECT_EQ(HeaderOf(res, "Set-Cookie"), std::nullopt);
}

TEST_F(AuthTest, LoginPageOrRedirectWhenAlreadyLoggedIn) {
  http::Request anonymous = Request("GET", "/login");
  http::Response form;
  c_->ServeLogin(anonymous, form);
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(BodyOf(form), "login heading=example.org login");

  http::Request stale = Request("GET", "/login");
  // A cookie that names no session must get the form. Were its mere presence enough for a
  // redirect, the guard would send the browser back to /login and the two would loop.
  stale.headers.emplace_back("Cookie", "X-Server-Auth=never-issued");
  http::Response stale_res;
  c_->ServeLogin(stale, stale_res);
  EXPECT_EQ(stale_res.status, 200);

  http::Request live = Request("GET", "/login");
  live.headers.emplace_back("Cookie", "X-Server-Auth=" + LiveToken());
  http::Response res;
  c_->ServeLogin(live, res);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(HeaderOf(res, "Location"), "/admin/panel");
}

TEST_F(AuthTest, GuardAdmitsOnlyLiveSessions) {
  const std::string token = LiveToken();
  http::Response ok;
  EXPECT_TRUE(Guard(token, ok));

  // now_ is moved by hand, so expiry is tested without waiting.
  now_ += std::chrono::minutes(19);
  http::Response later;
  EXPECT_TRUE(Guard(token, later));

  // 19 + 2 = 21 minutes pass the 20-minute lifetime. The successful check at 19 minutes did not
  // renew the session; had it done so, only 2 minutes would have counted.
  now_ += std::chrono::minutes(2);  // 21 minutes after login
  http::Response expired;
  std::string log;
  EXPECT_FALSE(Guard(token, expired, &log));
  EXPECT_EQ(expired.status, 302);
  EXPECT_EQ(HeaderOf(expired, "Location"), "/login");
  EXPECT_NE(log.find("unknown or expired session"), std::string::npos) << log;
}

// A refusal writes exactly one line with its reason. A token that was sent appears only as its
// fingerprint, so log lines can be matched to a session without revealing a usable cookie.
TEST_F(AuthTest, GuardRefusalsLogTheReasonAndNeverTheToken) {
  const std::string unknown = "0a1b2c3d-0000-4000-8000-000000000000";
  const struct {
    const char* label;
    std::optional<std::string> cookie;
    std::string reason;
  } cases[] = {
      {"absent", std::nullopt, "named cookie not present"},
      {"unknown", unknown, "unknown or expired session"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    http::Response res;
    std::string log;
    EXPECT_FALSE(Guard(tc.cookie, res, &log));
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(HeaderOf(res, "Location"), "/login");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(tc.reason), std::string::npos) << log;
    // The absent case has no token, so there is nothing to search for.
    if (tc.cookie) {
      EXPECT_EQ(log.find(*tc.cookie), std::string::npos) << log;
      EXPECT_NE(log.find(helpers::TokenFingerprint(*tc.cookie)), std::string::npos) << log;
    }
  }
}

// With no domain the attribute disappears altogether instead of standing there empty, and false
// for the last argument leaves Secure off.
TEST(SessionCookieTest, DomainIsLeftOutWhenEmpty) {
  EXPECT_EQ(helpers::SessionCookie("t", "", false),
            "X-Server-Auth=t; Max-Age=1200; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace controller
