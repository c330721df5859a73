#include "http/cache/answer_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

// A page whose text names its path, the variant and how many times the
// handler has run, so a stale answer shows.
class AnswerCacheTest : public ::testing::Test {
 protected:
  Handler Page(std::string type = "text/html; charset=utf-8") {
    return [this, type](Request& req, Response& res) {
      const int n = ++runs_;
      std::string text = req.path + " " + std::string(req.Header("HX-Request").value_or("full")) + " run " +
                         std::to_string(n) + " " + std::string(padding_, 'p');
      res.Send(status_, type, helpers::Body::Owned(text));
      res.SetHeader("Cache-Control", "public, no-cache");
      if (cookie_) res.AddHeader("Set-Cookie", "a=b");
    };
  }

  AnswerCache::Settings Settings(std::size_t max_bytes = 1 << 20) {
    AnswerCache::Settings s;
    s.max_bytes = max_bytes;
    s.generation = [this] { return generation_.load(); };
    return s;
  }

  static Response Get(const Handler& h, const std::string& path, Headers headers = {}) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.headers = std::move(headers);
    Response res;
    h(req, res);
    return res;
  }

  std::atomic<int> runs_{0};
  std::atomic<std::uint64_t> generation_{1};
  int status_ = 200;
  bool cookie_ = false;
  std::size_t padding_ = 300;
};

TEST_F(AnswerCacheTest, OneBuildPerGenerationAndVariant) {
  AnswerCache cache(Settings());
  Handler h = cache.Wrap(Page());
  const Response first = Get(h, "/blog");
  EXPECT_EQ(Get(h, "/blog").body.view(), first.body.view());
  // The same bytes, shared rather than copied.
  EXPECT_EQ(Get(h, "/blog").body.data(), first.body.data());
  EXPECT_EQ(runs_, 1);

  // Each variant and path is an entry of its own; the query is not.
  const Response fragment = Get(h, "/blog", {{"HX-Request", "true"}});
  EXPECT_NE(fragment.body.view(), first.body.view());
  EXPECT_EQ(runs_, 2);
  Get(h, "/creative");
  EXPECT_EQ(runs_, 3);

  // A new generation: everything is built again, once.
  ++generation_;
  const Response after = Get(h, "/blog");
  EXPECT_NE(after.body.view(), first.body.view());
  Get(h, "/blog");
  EXPECT_EQ(runs_, 4);
  EXPECT_EQ(cache.stats().builds, 4u);
}

// With key_on_query each query is an entry of its own; without it, every
// query shares the path's entry.
TEST_F(AnswerCacheTest, QueryIsPartOfTheKeyOnlyWhenAsked) {
  for (const bool on_query : {false, true}) {
    SCOPED_TRACE(on_query);
    runs_ = 0;
    AnswerCache::Settings settings = Settings();
    settings.key_on_query = on_query;
    AnswerCache cache(settings);
    Handler h = cache.Wrap(Page());
    auto get = [&h](const std::string& query) {
      Request req;
      req.method = "GET";
      req.path = "/search";
      req.query = query;
      Response res;
      h(req, res);
      return std::string(res.body.view());
    };
    const std::string garden = get("q=garden");
    EXPECT_EQ(get("q=garden"), garden);
    get("q=stone");
    EXPECT_EQ(runs_, on_query ? 2 : 1);
    EXPECT_EQ(get("q=garden"), garden);
    EXPECT_EQ(runs_, on_query ? 2 : 1);
  }
}

TEST_F(AnswerCacheTest, KeepsOnly200WithoutCookies) {
  AnswerCache cache(Settings());
  Handler h = cache.Wrap(Page());
  const struct {
    int status;
    bool cookie;
    bool kept;
  } cases[] = {{200, false, true}, {404, false, false}, {500, false, false}, {200, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.cookie ? " cookie" : ""));
    status_ = c.status;
    cookie_ = c.cookie;
    ++generation_;
    const int before = runs_;
    Get(h, "/x");
    Get(h, "/x");
    EXPECT_EQ(runs_ - before, c.kept ? 1 : 2);
  }
}

TEST_F(AnswerCacheTest, ConcurrentMissesWaitForOneBuild) {
  AnswerCache cache(Settings());
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> entered{0};
  Handler slow = [&, page = Page()](Request& req, Response& res) {
    ++entered;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    page(req, res);
  };
  Handler h = cache.Wrap(slow);
  constexpr int kThreads = 8;
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { bodies[i] = std::string(Get(h, "/digital").body.view()); });
  }
  // Let every thread reach the cache before the one build finishes; a
  // second build would show as a second entry into the handler.
  while (entered == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(entered, 1);
  for (const std::string& b : bodies) EXPECT_EQ(b, bodies[0]);
}

TEST_F(AnswerCacheTest, BoundedInBytesLeastRecentlyUsedFirst) {
  padding_ = 4000;
  std::size_t one = 0;  // what one of these pages holds, coded forms included
  {
    AnswerCache probe(Settings());
    Get(probe.Wrap(Page()), "/a");
    one = probe.stats().bytes;
  }
  ASSERT_GT(one, 4000u);
  const std::size_t bound = 3 * one + one / 2;  // room for three
  AnswerCache cache(Settings(bound));
  Handler h = cache.Wrap(Page());
  for (const char* p : {"/a", "/b", "/c"}) Get(h, p);
  EXPECT_EQ(cache.stats().entries, 3u);
  Get(h, "/a");  // /a is now the most recent; /b the least
  Get(h, "/d");
  EXPECT_EQ(cache.stats().entries, 3u);
  EXPECT_LE(cache.stats().bytes, bound);
  const int before = runs_;
  Get(h, "/a");
  Get(h, "/c");
  Get(h, "/d");
  EXPECT_EQ(runs_, before);  // kept
  Get(h, "/b");
  EXPECT_EQ(runs_, before + 1);  // dropped, built again

  // An answer larger than the whole bound is served, not kept.
  padding_ = 100000;
  const Response big = Get(h, "/big");
  EXPECT_EQ(big.status, 200);
  EXPECT_GT(big.body.size(), 100000u);
  Get(h, "/big");
  EXPECT_EQ(runs_, before + 3);
}

TEST_F(AnswerCacheTest, ThrowingBuildKeepsNothingAndPassesTheException) {
  AnswerCache cache(Settings());
  bool fail = true;
  Handler h = cache.Wrap([&, page = Page()](Request& req, Response& res) {
    if (fail) throw std::runtime_error("broken");
    page(req, res);
  });
  EXPECT_THROW(Get(h, "/x"), std::runtime_error);
  fail = false;
  EXPECT_EQ(Get(h, "/x").status, 200);
}

// The cache changes nothing a client sees: status, headers and bytes are
// those of the same answer prepared afresh, for every coding and request.
TEST_F(AnswerCacheTest, CachedAndFreshAnswersAreIdentical) {
  AnswerCache cached(Settings());
  AnswerCache::Settings off = Settings();
  off.enabled = false;
  AnswerCache fresh(off);
  const Handler a = cached.Wrap(Page());
  const Handler b = fresh.Wrap(Page());
  Response first = Get(a, "/p");
  const std::string etag(first.Header("ETag").value_or(""));
  ASSERT_FALSE(etag.empty());
  const std::vector<Headers> requests = {
      {},
      {{"Accept-Encoding", "gzip"}},
      {{"Accept-Encoding", "br, gzip"}},
      {{"Accept-Encoding", "gzip;q=0, br;q=0"}},
      {{"If-None-Match", etag}},
      {{"If-None-Match", "\"other\""}},
      {{"HX-Request", "true"}, {"Accept-Encoding", "br"}},
  };
  for (const Headers& headers : requests) {
    runs_ = 0;  // both handlers number their first run alike
    ++generation_;
    SCOPED_TRACE(headers.empty() ? "plain" : headers.back().second);
    const Response x = Get(a, "/p", headers);
    runs_ = 0;
    const Response y = Get(b, "/p", headers);
    EXPECT_EQ(x.status, y.status);
    EXPECT_EQ(x.headers, y.headers);
    EXPECT_EQ(x.body.view(), y.body.view());
  }
}

}  // namespace
}  // namespace http
