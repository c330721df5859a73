// MdToHTML holds no shared state: many threads rendering the same post at
// once all get the HTML that one thread alone gets.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "helpers/markdown/markdown.h"

namespace helpers {
namespace {

constexpr const char* kPost = R"(# Intro {#start}
## Intro

"Quotes", don't -- and --- ... (c) 1/2 of 1/23/2005, foo*bar* and ~~gone~~ ~kept~.

Term
: definition *one*

| a | b |
|---|---|
| [x](https://e.com) | `"y"` |

text
2. two
3. three

> - *a* **b** $x < y$ $$z$$ www.e.com

```c
int main() {	return 0; }
```
)";

TEST(MarkdownConcurrency, ThreadsRenderingTheSamePostAgree) {
  const std::string expected = MdToHTML(kPost);
  ASSERT_NE(expected.find("<dl>"), std::string::npos);  // the post exercises the features
  constexpr int kThreads = 8;
  constexpr int kRendersPerThread = 300;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRendersPerThread; ++i) {
        if (MdToHTML(kPost) != expected) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace helpers
