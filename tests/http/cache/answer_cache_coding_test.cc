// Large kept answers are served as soon as they are built and get their
// coded forms afterwards; small ones are coded at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/cache/answer_cache.h"
#include "support/decompress.h"

namespace http {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLater = 4096;

Response Get(const Handler& h) {
  Request req;
  req.method = "GET";
  req.path = "/blog";
  req.headers = {{"Accept-Encoding", "gzip"}};
  Response res;
  h(req, res);
  return res;
}

// Waits (bounded) until the cache has coded `n` answers afterwards.
void WaitCoded(const AnswerCache& cache, std::uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cache.stats().coded_later < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
}

TEST(AnswerCacheCodingTest, LargeTextIsCodedAfterItIsServedAndSmallAtOnce) {
  const struct {
    const char* what;
    std::string type;
    std::size_t size;
    bool coded_first;  // the first answer is already gzip
    bool coded_later;  // a later one is gzip
  } cases[] = {
      {"small text", "text/html; charset=utf-8", kLater - 100, true, true},
      {"large text", "text/html; charset=utf-8", kLater * 8, false, true},
      {"large picture", "image/png", kLater * 8, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerCache cache(AnswerCache::Settings{.prepare = {}, .code_later_from = kLater});
    int runs = 0;
    const std::string text(c.size, 'a');
    const Handler h = cache.Wrap([&](Request&, Response& res) {
      ++runs;
      res.Send(200, c.type, helpers::Body::Owned(text));
    });
    const Response first = Get(h);
    EXPECT_EQ(first.Header("Content-Encoding").has_value(), c.coded_first);
    if (!c.coded_first) {
      EXPECT_EQ(first.body.view(), text);
    }
    if (c.coded_later && !c.coded_first) WaitCoded(cache, 1);
    const Response later = Get(h);
    ASSERT_EQ(later.Header("Content-Encoding").has_value(), c.coded_later);
    if (c.coded_later) {
      EXPECT_EQ(testing_support::Gunzip(std::string(later.body.view())), text);
    }
    // Each form has its own tag: a client holding the identity's is not
    // told that the coded one is the same.
    if (c.coded_later != c.coded_first) {
      EXPECT_NE(later.Header("ETag"), first.Header("ETag"));
    }
    EXPECT_EQ(runs, 1) << "coding afterwards builds nothing again";
    EXPECT_EQ(cache.stats().coded_later, c.coded_later && !c.coded_first ? 1u : 0u);
  }
}

}  // namespace
}  // namespace http
