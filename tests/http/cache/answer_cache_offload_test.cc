// A request that may not wait is answered from a current entry or sent off
// the loop; it never builds, and never waits for another's build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http/cache/answer_cache.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// Fixture whose handler numbers its runs, so a body such as "page, run 2" tells which build made
// it. Tests raise generation_ to make kept entries stale, and point hold_ at a future to keep a
// build open. The generation callback and the handler both capture this, so neither may outlive
// the fixture.
class AnswerCacheOffloadTest : public ::testing::Test {
 protected:
  AnswerCache::Settings Settings(bool enabled = true) {
    AnswerCache::Settings s;
    s.enabled = enabled;
    s.generation = [this] { return generation_.load(); };
    return s;
  }

  Handler Page() {
    return [this](Request&, Response& res) {
      // The count goes up before the wait, so a test can see that a build has begun while its
      // answer is still held back.
      const int n = ++runs_;
      if (hold_) hold_->wait_for(10s);  // bounded: a failing test ends
      res.Send(200, "text/html; charset=utf-8", helpers::Body::Owned("page, run " + std::to_string(n)));
    };
  }

  static Response Get(const Handler& h, bool may_wait) {
    Request req;
    req.method = "GET";
    req.path = "/blog";
    req.may_wait = may_wait;
    Response res;
    h(req, res);
    return res;
  }

  std::atomic<int> runs_{0};
  std::atomic<std::uint64_t> generation_{1};
  // Null lets a build finish at once. The pointer is not atomic: set it before a builder thread
  // starts, and clear it only after that thread is joined.
  std::shared_future<void>* hold_ = nullptr;
};

TEST_F(AnswerCacheOffloadTest, OnlyCurrentEntriesAreServedWhereWaitingIsNot) {
  AnswerCache cache(Settings());
  const Handler h = cache.Wrap(Page());
  // The steps share one cache, so each row starts from what the last one left. Row four moves the
  // generation from 1 to 2 and is offloaded with the count still at 1; row five then builds run 2,
  // which row six is served.
  const struct {
    const char* what;
    bool may_wait;
    bool new_generation;
    bool offloaded;
    int runs_after;
  } steps[] = {
      {"empty cache, on the loop", false, false, true, 0},
      {"empty cache, off the loop", true, false, false, 1},
      {"current entry, on the loop", false, false, false, 1},
      {"stale entry, on the loop", false, true, true, 1},
      {"stale entry, off the loop", true, false, false, 2},
      {"current again, on the loop", false, false, false, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.new_generation) ++generation_;
    const Response res = Get(h, step.may_wait);
    EXPECT_EQ(res.offload, step.offloaded);
    EXPECT_EQ(runs_.load(), step.runs_after);
    if (!step.offloaded) {
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body.view(), "page, run " + std::to_string(step.runs_after));
    }
  }
  // Rows one and four were sent off; rows two and five built.
  EXPECT_EQ(cache.stats().offloads, 2u);
  EXPECT_EQ(cache.stats().builds, 2u);
}

TEST_F(AnswerCacheOffloadTest, TheLoopDoesNotWaitForABuildUnderWay) {
  AnswerCache cache(Settings());
  const Handler h = cache.Wrap(Page());
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  hold_ = &hold;
  std::thread builder([&] { Get(h, true); });
  while (runs_.load() == 0) std::this_thread::sleep_for(1ms);  // the build has begun

  const Response on_loop = Get(h, false);  // returns at once, the build still held
  EXPECT_TRUE(on_loop.offload);
  EXPECT_EQ(runs_.load(), 1);

  // The join has to come before hold_ is cleared, since the builder reads that pointer.
  release.set_value();
  builder.join();
  hold_ = nullptr;
  const Response after = Get(h, false);
  EXPECT_FALSE(after.offload);
  EXPECT_EQ(after.body.view(), "page, run 1");
}

// With may_wait false, the handler still runs within the call when the cache is disabled, and its
// answer comes back without an offload.
TEST_F(AnswerCacheOffloadTest, ADisabledCacheBuildsWhereItIsCalled) {
  AnswerCache cache(Settings(false));
  const Response res = Get(cache.Wrap(Page()), false);
  EXPECT_FALSE(res.offload);
  EXPECT_EQ(res.body.view(), "page, run 1");
}

// A handler that must not wait asks to run elsewhere through a cache that
// keeps nothing as through one that keeps.
TEST_F(AnswerCacheOffloadTest, AHandlersWishToRunElsewherePassesEitherCache) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "keeping" : "keeping nothing");
    // Each pass starts the numbering afresh, so both expect "run 1".
    runs_ = 0;
    AnswerCache cache(Settings(enabled));
    const Handler page = Page();
    const Handler h = cache.Wrap([&page](Request& req, Response& res) {
      if (!req.may_wait) {
        res.offload = true;
        return;
      }
      page(req, res);
    });
    EXPECT_TRUE(Get(h, false).offload);
    EXPECT_EQ(runs_, 0);
    const Response res = Get(h, true);
    EXPECT_FALSE(res.offload);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body.view(), "page, run 1");
  }
}

}  // namespace
}  // namespace http
