// The URL table as registered: which handler each request reaches, and the
// guard in front of the administration area.
#include "routes/register.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/handler_fixture.h"
#include "support/fake_store.h"
#include "support/temp_dir.h"

namespace routes {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;
using controller_testing::MultipartRequest;

class RegisterTest : public ::testing::Test {
 protected:
  RegisterTest() {
    controller_testing::RegisterFixtureTemplates(renderer_);
    files_.files["cdn/custom.css"] = "body{}";
    files_.files["html/secret.html"] = "template source";
    tmp_.Write("images/img-1", "jpeg");
    // This file sits beside the images directory, so "../secret" seen from there names something
    // that exists. A traversal that got through would return this text, and
    // EncodedTraversalNeverLeavesItsDirectory searches for it. The html/secret.html entry does the
    // same job for cdn/.
    tmp_.Write("secret", "outside the image directory");
    ::setenv("IMAGE_STORE", tmp_.File("images").c_str(), 1);
    store_.AddPost("p1", "First", "blog");
    store_.assets = {{"menu.png", std::string("menu icon")}};
    controller_ =
        Register(router_, controller::Settings{.domain = "example.org"}, store_, files_, renderer_, Limits{});
  }
  // The variable belongs to the whole process, so it is removed before another fixture starts. The
  // destructor's body runs before the members go, so the temporary directory still exists at this
  // point.
  ~RegisterTest() override { ::unsetenv("IMAGE_STORE"); }

  // The captured text is dropped. GoogleTest allows one stdout capture at a time, so a test must
  // not call this while it holds a capture of its own.
  http::Response Send(http::Request req) {
    http::Response res;
    testing::internal::CaptureStdout();  // the guard's refusal lines
    router_.Serve(req, res);
    testing::internal::GetCapturedStdout();
    return res;
  }
  http::Response Send(std::string method, std::string path, bool logged_in = false) {
    return Send(Build(std::move(method), std::move(path), logged_in));
  }
  // As htmx sends it: pages answer with their fragments.
  http::Response SendFromPage(std::string method, std::string path, bool logged_in = false) {
    http::Request req = Build(std::move(method), std::move(path), logged_in);
    req.headers.emplace_back("HX-Request", "true");
    return Send(std::move(req));
  }
  // The path goes into both fields exactly as given, with no percent-decoding, so encoded test
  // paths reach the router still encoded. It is copied into path first and moved into target
  // second; the other order would leave path with a moved-from string.
  http::Request Build(std::string method, std::string path, bool logged_in) {
    http::Request req;
    req.method = std::move(method);
    req.path = path;
    req.target = std::move(path);
    if (logged_in) req.headers.emplace_back("Cookie", "X-Server-Auth=" + Session());
    return req;
  }
  // The token is entered in controller_'s session table before it is returned. A cookie made from
  // it therefore belongs to the fixture's own controller, not to one that a test registers for
  // itself.
  std::string Session() {
    const std::string token = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
    controller_->Sessions().update(token, token);
    return token;
  }

  testing_support::FakeStore store_;
  controller_testing::MemorySource files_;
  webpages::Renderer renderer_;
  testing_support::TempDir tmp_;
  http::Router router_;
  std::unique_ptr<controller::Controller> controller_;
};

// The expected values follow from the fixture's data: /blog lists the single post p1, while
// /creative and /digital have no posts and still answer 200 with an empty fragment. An unknown
// post under /writing is a 500 with a JSON error, not a 404.
TEST_F(RegisterTest, PublicRoutesReachTheirHandlers) {
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/", 200, "body=Under construction. Sry :("},
      {"/blog", 200, "[First p1]"},
      {"/creative", 200, ""},
      {"/digital", 200, ""},
      {"/writing/nope", 500, R"({"Error":"row not exists"})"},
      {"/login", 200, "login heading=example.org login"},
      {"/api/v1/assets/menu.png", 200, "menu icon"},
      {"/api/v1/cdn/custom.css", 200, "body{}"},
      {"/api/v1/images/img-1", 200, "jpeg"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    http::Response res = SendFromPage("GET", tc.path);
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(BodyOf(res), tc.body);
  }
}

// "all" would also fit the place of the id in /admin/posts/p1, so the first request shows that the
// literal route wins. The second shows that a real id still reaches the editor.
TEST_F(RegisterTest, FixedSegmentBeatsTheIdParameter) {
  http::Response all = SendFromPage("GET", "/admin/posts/all", true);
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(BodyOf(all), "[blog:(First /admin/options/p1)]");

  http::Response editor = SendFromPage("GET", "/admin/posts/p1", true);
  EXPECT_EQ(editor.status, 200);
  EXPECT_NE(BodyOf(editor).find("method=PATCH id=p1"), std::string::npos) << BodyOf(editor);
}

// No request here carries a cookie. The table is written by hand, so a new admin route is covered
// only once it is added to it.
TEST_F(RegisterTest, EveryAdminRouteNeedsASession) {
  const struct {
    const char* method;
    const char* path;
  } routes[] = {
      {"GET", "/admin/upload"},     {"POST", "/admin/upload"},        {"POST", "/admin/asset"},
      {"GET", "/admin/panel"},      {"POST", "/admin/panel"},         {"POST", "/admin/menu"},
      {"POST", "/admin/navbar"},    {"POST", "/admin/images/upload"}, {"GET", "/admin/posts/p1"},
      {"GET", "/admin/options/p1"}, {"POST", "/admin/posts"},         {"GET", "/admin/posts/all"},
      {"GET", "/admin/posts"},      {"PATCH", "/admin/posts"},        {"DELETE", "/admin/posts/p1"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    // The store's log grows with each call, so it is emptied per route; otherwise one handler that
    // ran would also fail the routes after it.
    store_.calls.clear();
    http::Response res = Send(r.method, r.path);
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(HeaderOf(res, "Location"), "/login");
    EXPECT_TRUE(store_.calls.empty()) << "the handler ran";
  }
  // The fixture's one post has survived the DELETE, and the POST requests have added none.
  EXPECT_EQ(store_.documents.size(), 1u);
}

// The route's own path is sent as the picture's title, so the stored rows tell which route saved
// them.
TEST_F(RegisterTest, BothUploadPathsSaveTheFile) {
  for (const char* path : {"/admin/upload", "/admin/images/upload"}) {
    SCOPED_TRACE(path);
    http::Request req = MultipartRequest({{"title", path, {}}, {"file", "bytes", "a.png"}});
    req.path = req.target = path;
    // The request comes from MultipartRequest, not Build, so the session cookie has to be added
    // here.
    req.headers.emplace_back("Cookie", "X-Server-Auth=" + Session());
    http::Response res = Send(std::move(req));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(BodyOf(res), "status=Update Successful! color=green");
  }
  // An ASSERT, because the next line indexes the second element and must not run when fewer were
  // stored.
  ASSERT_EQ(store_.stored_images.size(), 2u);
  EXPECT_EQ(store_.stored_images[1].title, "/admin/images/upload");
}

// The answer is the same with and without a session, so the guard does not turn unknown admin
// paths into login redirects. A known path with an unregistered method (PUT /admin/posts) is also
// a 404, and paths are case-sensitive (/Blog).
TEST_F(RegisterTest, UnroutedRequestsAre404EvenWithoutASession) {
  const struct {
    const char* method;
    const char* path;
  } cases[] = {{"PUT", "/admin/posts"},
               {"GET", "/admin"},
               {"GET", "/admin/nothing"},
               {"GET", "/Blog"},
               {"HEAD", "/nothing"}};
  for (const auto& tc : cases) {
    for (bool logged_in : {false, true}) {
      SCOPED_TRACE(std::string(tc.method) + " " + tc.path + (logged_in ? " (session)" : ""));
      http::Response res = Send(tc.method, tc.path, logged_in);
      EXPECT_EQ(res.status, 404);
      if (std::string(tc.method) != "HEAD") {
        EXPECT_EQ(BodyOf(res), "404 page not found");
      }
    }
  }
}

// GET is redirected with 301, but PATCH needs 307, which makes the client repeat the same method
// and body at the new address.
TEST_F(RegisterTest, TrailingSlashRedirects) {
  http::Response get = Send("GET", "/blog/");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(HeaderOf(get, "Location"), "/blog");
  http::Response patch = Send("PATCH", "/admin/posts/", true);
  EXPECT_EQ(patch.status, 307);
  EXPECT_EQ(HeaderOf(patch, "Location"), "/admin/posts");
}

// Pictures are kept whole in their cache: a range is cut from the kept
// answer, and every answer after the first reads the same bytes.
TEST_F(RegisterTest, MediaCacheKeepsWholePicturesAndCutsRangesFromThem) {
  // Each byte is the digit of its own offset, so the text of a range shows which positions were
  // cut.
  tmp_.Write("images/img-2", "0123456789");
  http::AnswerCache media(http::AnswerCache::Settings{.max_bytes = 1 << 20, .prepare = {}});
  // A separate router is registered with the cache, since the fixture's router_ was set up without
  // one. Send always serves through router_, so the lambda below calls this router directly.
  http::Router router;
  const std::unique_ptr<controller::Controller> c =
      Register(router, controller::Settings{.domain = "example.org"}, store_, files_, renderer_, Limits{},
               {.media = &media});
  const auto get = [&](const std::vector<std::pair<std::string, std::string>>& headers) {
    http::Request req = Build("GET", "/api/v1/images/img-2", false);
    for (const auto& h : headers) req.headers.push_back(h);
    http::Response res;
    router.Serve(req, res);
    return res;
  };

  // Range ends are inclusive: 2-4 is three bytes of ten. Although only a part is asked for, this
  // request has to put the whole picture in the cache for the checks below to hold.
  const http::Response part = get({{"Range", "bytes=2-4"}});  // the first request builds
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(BodyOf(part), "234");
  EXPECT_EQ(HeaderOf(part, "Content-Range"), "bytes 2-4/10");
  const http::Response whole = get({});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(BodyOf(whole), "0123456789");
  // Both responses share one owner, and the part's data starts two bytes into the whole's, so the
  // range is a view of the kept bytes and not a copy.
  EXPECT_EQ(whole.body.owned(), part.body.owned());
  EXPECT_EQ(whole.body.data() + 2, part.body.data());
  // With a matching ETag the condition wins over the range: the answer is 304, not 206.
  const http::Response again =
      get({{"If-None-Match", HeaderOf(whole, "ETag").value_or("")}, {"Range", "bytes=0-1"}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(HeaderOf(again, "ETag"), HeaderOf(whole, "ETag"));
  // Three requests were made: the first built the entry, and the other two, the 304 included, were
  // hits.
  EXPECT_EQ(media.stats().builds, 1u);
  EXPECT_EQ(media.stats().hits, 2u);
}

TEST_F(RegisterTest, EncodedTraversalNeverLeavesItsDirectory) {
  // clang-format off
  const char* paths[] = {
      "/api/v1/images/..",         "/api/v1/images/%2e%2e",     "/api/v1/images/%2E%2E",
      "/api/v1/images/..%2Fsecret", "/api/v1/images/%2e%2e%2fsecret", "/api/v1/images/%00",
      "/api/v1/cdn/..",            "/api/v1/cdn/%2e%2e",        "/api/v1/cdn/..%2Fhtml%2Fsecret.html",
      "/api/v1/cdn/%2F",           "/api/v1/cdn/custom.css%00", "/api/v1/cdn/.",
  };
  // clang-format on
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    http::Response res = Send("GET", path);
    // Only "not 200" is required here, because the paths may be turned away at different points.
    // The two text checks catch a leak under any status.
    EXPECT_NE(res.status, 200);
    EXPECT_EQ(BodyOf(res).find("outside the image directory"), std::string::npos);
    EXPECT_EQ(BodyOf(res).find("template source"), std::string::npos);
  }
  // No cdn request got as far as opening a file. Images are read from the disk and not through
  // files_, so for them the text checks above have to do.
  EXPECT_TRUE(files_.opened.empty());
  // Parameters arrive percent-decoded, so these reach the handlers as "..",
  // "../secret" and "/", and are refused by name.
  const struct {
    const char* path;
    const char* shown;
  } decoded[] = {
      {"/api/v1/images/%2e%2e", ".."},
      {"/api/v1/images/..%2Fsecret", "../secret"},
      {"/api/v1/cdn/%2F", "/"},
  };
  for (const auto& tc : decoded) {
    SCOPED_TRACE(tc.path);
    http::Response res = Send("GET", tc.path);
    EXPECT_EQ(res.status, 500);
    // The decoded name appears in the message, so "..%2Fsecret" must give "open ../secret: file
    // does not exist", even though that file is there on the disk.
    EXPECT_EQ(BodyOf(res), std::string(R"({"Error":"Could not serve the requested file","msg":"open )") +
                               tc.shown + R"(: file does not exist"})");
  }
}

}  // namespace
}  // namespace routes
