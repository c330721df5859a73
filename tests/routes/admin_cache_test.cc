// The post directory is kept for live sessions only: built once per
// generation, served private and no-store, never to a visitor.
#include <gtest/gtest.h>

#include <atomic>

#include "controller/handler_fixture.h"
#include "routes/register.h"
#include "support/fake_store.h"

namespace routes {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;

// Requests go straight through the router to the registered routes, with no network, to show when
// the admin answer cache builds, reuses and withholds the post list. The fixture joins a fake
// store, the cache and a generation counter that the cache reads through a callback. The test
// tells a kept answer from a fresh one by how often the store was asked for its titles.
class AdminCacheTest : public ::testing::Test {
 protected:
  AdminCacheTest() {
    controller_testing::RegisterFixtureTemplates(renderer_);
    store_.AddPost("p1", "First", "blog");
    controller_ = Register(router_, controller::Settings{.domain = "example.org"}, store_, files_, renderer_,
                           Limits{}, Delivery{.admin = &admin_});
  }

  http::Response Get(bool logged_in) {
    http::Request req;
    req.method = "GET";
    req.path = req.target = "/admin/posts/all";
    req.headers.emplace_back("HX-Request", "true");  // the panel fetches it with htmx
    if (logged_in) {
      const std::string token = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
      // Puts the session in directly, so no login request is needed; the cookie below must carry
      // the same token.
      controller_->Sessions().update(token, token);
      req.headers.emplace_back("Cookie", "X-Server-Auth=" + token);
    }
    http::Response res;
    testing::internal::CaptureStdout();  // the guard's refusal lines
    router_.Serve(req, res);
    testing::internal::GetCapturedStdout();
    return res;
  }

  // Only the test moves this; adding a post to the store does not.
  std::atomic<std::uint64_t> generation_{1};
  http::AnswerCache admin_{
      http::AnswerCache::Settings{.generation = [this] { return generation_.load(); }, .prepare = {}}};
  testing_support::FakeStore store_;
  controller_testing::MemorySource files_;
  webpages::Renderer renderer_;
  http::Router router_;
  // Declared last and so destroyed first, while the store, files and renderer it was registered
  // with still exist.
  std::unique_ptr<controller::Controller> controller_;
};

TEST_F(AdminCacheTest, KeptPerGenerationForSessionsOnly) {
  const http::Response visitor = Get(false);
  EXPECT_NE(visitor.status, 200) << "the guard answers before the cache";
  EXPECT_EQ(BodyOf(visitor).find("First"), std::string::npos);
  // The refused request did not even fill the cache.
  EXPECT_EQ(admin_.stats().builds, 0u);

  const http::Response first = Get(true);
  const http::Response second = Get(true);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(BodyOf(second), BodyOf(first));
  EXPECT_NE(BodyOf(first).find("First"), std::string::npos);
  EXPECT_EQ(store_.CallCount("GetPostTitles"), 1u) << "the second was served as kept";
  for (const http::Response* res : {&first, &second}) {
    EXPECT_EQ(HeaderOf(*res, "Cache-Control"), kPrivate);
  }

  store_.AddPost("p2", "Second", "blog");
  // Without this step the kept page, which lacks the second post, would still be current.
  ++generation_;  // as a write moves it
  const http::Response after = Get(true);
  EXPECT_NE(BodyOf(after).find("Second"), std::string::npos);
  EXPECT_EQ(store_.CallCount("GetPostTitles"), 2u);
  // Unlike the first visitor, this one asks while a built page is being kept.
  const http::Response later_visitor = Get(false);
  EXPECT_NE(later_visitor.status, 200);
  EXPECT_EQ(BodyOf(later_visitor).find("Second"), std::string::npos) << "still nothing for a visitor";
}

}  // namespace
}  // namespace routes
