#include <gtest/gtest.h>

#include <string>

#include "http/cache/answer_cache.h"

namespace http {
namespace {

// A handler that must not wait on an event loop asks to run again
// elsewhere, through a cache that keeps nothing as through one that keeps.
TEST(AnswerCachePassThrough, AHandlerThatWouldWaitIsRunAgainElsewhere) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "keeping" : "keeping nothing");
    AnswerCache::Settings settings;
    settings.enabled = enabled;
    AnswerCache cache(settings);
    int runs = 0;
    const Handler handler = cache.Wrap([&runs](Request& req, Response& res) {
      if (!req.may_wait) {
        res.offload = true;
        return;
      }
      ++runs;
      res.Send(200, "text/plain", Body::Static("made slowly"));
    });
    Request on_loop;
    on_loop.method = "GET";
    on_loop.path = "/slow";
    on_loop.may_wait = false;
    Response first;
    handler(on_loop, first);
    EXPECT_TRUE(first.offload);
    EXPECT_EQ(runs, 0);

    Request elsewhere = on_loop;
    elsewhere.may_wait = true;
    Response second;
    handler(elsewhere, second);
    EXPECT_FALSE(second.offload);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body.view(), "made slowly");
    EXPECT_EQ(runs, 1);
  }
}

}  // namespace
}  // namespace http
