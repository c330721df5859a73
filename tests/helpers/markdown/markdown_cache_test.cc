// MarkdownCache: the same HTML as MdToHTML, kept per key until the body
// under that key changes, within its byte budget.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "helpers/markdown/markdown.h"
#include "helpers/markdown/markdown_cache.h"

namespace helpers {
namespace {

TEST(MarkdownCache, KeepsTheHtmlUntilTheBodyUnderItsKeyChanges) {
  MarkdownCache cache;
  const auto first = cache.Render("p1", "# One");
  EXPECT_EQ(*first, MdToHTML("# One"));
  EXPECT_EQ(cache.Render("p1", "# One"), first);  // the same shared HTML

  const auto changed = cache.Render("p1", "# Two");
  EXPECT_EQ(*changed, MdToHTML("# Two"));
  EXPECT_EQ(*first, MdToHTML("# One"));  // a holder of the old HTML keeps it
  EXPECT_EQ(cache.Entries(), 1u);        // the new body replaced the old

  // Another key with the same body is a slot of its own.
  EXPECT_EQ(*cache.Render("p2", "# One"), MdToHTML("# One"));
  EXPECT_EQ(cache.Entries(), 2u);
  EXPECT_EQ(*cache.Render("p1", "# One"), MdToHTML("# One"));
}

TEST(MarkdownCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  const std::string body(100, 'x');
  const std::size_t slot = 2 + body.size() + MdToHTML(body).size();
  MarkdownCache cache(slot * 4);
  for (const char* key : {"k1", "k2", "k3", "k4"}) cache.Render(key, body);
  const auto k1 = cache.Render("k1", body);  // k1 is now the most recent
  ASSERT_EQ(cache.Entries(), 4u);
  cache.Render("k5", body);  // over budget: k2, the least recent, goes
  EXPECT_EQ(cache.Entries(), 4u);
  EXPECT_LE(cache.Bytes(), slot * 4);
  EXPECT_EQ(cache.Render("k1", body), k1);  // kept
  const auto before = cache.Render("k2", body);
  EXPECT_EQ(*before, MdToHTML(body));  // rendered again, still right
  EXPECT_LE(cache.Bytes(), slot * 4);
}

TEST(MarkdownCache, AnOversizedBodyIsRenderedButNotKept) {
  MarkdownCache cache(1000);
  const std::string big(400, 'y');
  EXPECT_EQ(*cache.Render("big", big), MdToHTML(big));
  EXPECT_EQ(cache.Entries(), 0u);
  EXPECT_EQ(cache.Bytes(), 0u);
}

TEST(MarkdownCache, ManyThreadsOnFewKeysAlwaysGetTheirBodysHtml) {
  MarkdownCache cache(4096);  // small, so slots are replaced and evicted all along
  const std::vector<std::string> bodies = {"*a*", "**b**", "# c", "`d`", "> e", "- f\n- g"};
  std::vector<std::string> expected;
  for (const std::string& b : bodies) expected.push_back(MdToHTML(b));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::size_t b = static_cast<std::size_t>(i * 7 + t) % bodies.size();
        const std::string key = "k" + std::to_string(i % 3);
        if (*cache.Render(key, bodies[b]) != expected[b]) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.Bytes(), 4096u);
}

}  // namespace
}  // namespace helpers
