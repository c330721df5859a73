/*
 * Checks how long an AuthCache entry lives and that the cache holds up under threads. The fixture
 * passes the cache a clock that reads now_, so tests move time by hand and can hit the 20 minute
 * limit to the nanosecond. update starts a lifetime, Read only tests it, and RemoveExpired is what
 * shrinks the cache. The last test runs all three at once against a frozen clock.
 */
#include "helpers/auth/auth_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace helpers {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A cache whose clock only moves when the test says so.
class AuthCacheClockTest : public ::testing::Test {
 protected:
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  // Sets the time counted from the zero TimePoint, not from the current value, so it can also move
  // the clock back.
  void SetTime(std::chrono::nanoseconds since_start) { now_ = TimePoint{} + since_start; }

  // Declared before cache_ so that it is initialised before the cache's clock can read it.
  TimePoint now_{};
  AuthCache cache_{[this] { return now_; }};
};

TEST_F(AuthCacheClockTest, EntryIsLiveUpToAndIncludingItsExpiry) {
  struct Case {
    const char* name;
    nanoseconds age;
    bool live;
  };
  const Case cases[] = {
      {"just stored", nanoseconds(0), true},
      {"19 minutes", minutes(19), true},
      {"exactly 20 minutes", minutes(20), true},
      {"a nanosecond past 20 minutes", minutes(20) + nanoseconds(1), false},
      {"21 minutes", minutes(21), false},
  };
  // The clock returns to zero for each case, and each uses its own name as the token, so entries
  // left by earlier cases have no influence.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTime(minutes(0));
    cache_.update(c.name, c.name);
    Advance(c.age);
    EXPECT_EQ(cache_.Read(c.name), c.live);
  }
}

// Were the lifetime counted from the last read, the read at minute 20 would keep the entry alive
// at minute 21.
TEST_F(AuthCacheClockTest, ReadingNeverExtendsTheLifetime) {
  cache_.update("t", "t");
  for (int minute = 1; minute <= 20; ++minute) {
    SetTime(minutes(minute));
    ASSERT_TRUE(cache_.Read("t")) << "at minute " << minute;
  }
  SetTime(minutes(21));
  EXPECT_FALSE(cache_.Read("t"));
}

// The update at 15 moves the expiry from 20 to 35 minutes, so the entry is live at 30 and gone at
// 36.
TEST_F(AuthCacheClockTest, UpdateReplacesTheEntryAndRestartsItsLifetime) {
  cache_.update("t", "first");
  SetTime(minutes(15));
  cache_.update("t", "second");
  SetTime(minutes(30));
  EXPECT_TRUE(cache_.Read("t"));
  EXPECT_EQ(cache_.size(), 1u);
  SetTime(minutes(36));
  EXPECT_FALSE(cache_.Read("t"));
}

TEST_F(AuthCacheClockTest, IndependentTokensAreBothLiveAndUnknownOnesAreNot) {
  cache_.update("one", "one");
  SetTime(minutes(5));
  cache_.update("two", "two");
  SetTime(minutes(19));
  EXPECT_TRUE(cache_.Read("one"));
  EXPECT_TRUE(cache_.Read("two"));
  EXPECT_FALSE(cache_.Read("three"));
  EXPECT_FALSE(cache_.Read(""));
  SetTime(minutes(22));
  EXPECT_FALSE(cache_.Read("one"));
  EXPECT_TRUE(cache_.Read("two"));
}

// Read compares times but does not erase, so the expired entry still counts in size() until a
// clean-up.
TEST_F(AuthCacheClockTest, ExpiredEntryIsRefusedBeforeItIsRemoved) {
  cache_.update("t", "t");
  SetTime(minutes(21));
  EXPECT_FALSE(cache_.Read("t"));
  EXPECT_EQ(cache_.size(), 1u);
}

// At 25 minutes only "old" has passed its expiry. "at-edge" expires at that very moment and must
// stay, by the same inclusive limit that Read uses.
TEST_F(AuthCacheClockTest, RemoveExpiredKeepsLiveEntries) {
  cache_.update("old", "old");  // expires at 20 min
  SetTime(minutes(5));
  cache_.update("at-edge", "e");  // expires at 25 min
  SetTime(minutes(10));
  cache_.update("young", "young");  // expires at 30 min
  SetTime(minutes(25));
  cache_.RemoveExpired();
  EXPECT_EQ(cache_.size(), 2u);
  EXPECT_TRUE(cache_.Read("at-edge"));
  EXPECT_TRUE(cache_.Read("young"));
  EXPECT_FALSE(cache_.Read("old"));
}

TEST(AuthCacheTest, NewCacheUsesTheRealClock) {
  std::unique_ptr<AuthCache> cache = NewCache();
  ASSERT_NE(cache, nullptr);
  cache->update("t", "t");
  EXPECT_TRUE(cache->Read("t"));
  EXPECT_FALSE(cache->Read("u"));
}

// Writers, readers and clean-ups at once: nothing stored may be lost, and a
// token once seen stays visible while its lifetime lasts.
TEST(AuthCacheTest, ConcurrentReadersWritersAndCleanUps) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 500;
  const TimePoint fixed = std::chrono::steady_clock::now();
  // With time standing still nothing can expire, so an entry missing after it was stored is a real
  // loss and not a clean-up doing its job.
  AuthCache cache([fixed] { return fixed; });
  std::atomic<bool> writing{true};
  std::atomic<int> lost{0};

  auto id = [](int w, int i) { return std::to_string(w) + "-" + std::to_string(i); };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) cache.update(id(w, i), id(w, i));
    });
  }
  for (int r = 0; r < kWriters; ++r) {
    // Reader r follows writer r by index. r is captured by value because the loop variable changes
    // while the thread runs.
    threads.emplace_back([&, r] {
      int seen = 0;  // entries of writer r are stored in order
      while (seen < kPerWriter) {
        if (cache.Read(id(r, seen))) {
          // Seeing entry n means n - 1 was stored earlier, so it must still be there.
          if (seen > 0 && !cache.Read(id(r, seen - 1))) lost.fetch_add(1);
          ++seen;
        } else if (!writing.load() && !cache.Read(id(r, seen))) {
          lost.fetch_add(1);
          break;
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (writing.load()) cache.RemoveExpired();
  });
  // Writers are joined first, then the flag is cleared, then the rest are joined. The clean-up
  // thread loops until the flag drops, so joining it earlier would hang.
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writing.store(false);
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(kWriters * kPerWriter));
}

}  // namespace
}  // namespace helpers
