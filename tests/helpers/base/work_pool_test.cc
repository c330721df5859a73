/*
 * Runs small tasks through WorkPool and checks where, in what order and at what priority they run.
 * Tasks report back through promises, which also make the test wait for them, or through plain
 * variables read once the pool is gone. Other cases cover the thread count, tasks that throw and
 * tasks that submit more tasks.
 */
#include "helpers/base/work_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace helpers {
namespace {

TEST(WorkPoolTest, SizeIsHalfTheCoresAndAtLeastOne) {
  struct Case {
    std::size_t cores, threads;
  };
  // Halving rounds down, 15 cores giving 7 threads, and a result of zero is raised to one.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{15, 7}}) {
    EXPECT_EQ(WorkPool::HalfOf(c.cores), c.threads) << c.cores << " cores";
  }
  EXPECT_EQ(WorkPool(0, "test").threads(), 1u);
}

TEST(WorkPoolTest, RunsTasksOffTheSubmittingThread) {
  WorkPool pool(2, "test");
  std::promise<std::thread::id> ran_on;
  ASSERT_TRUE(pool.Submit([&ran_on] { ran_on.set_value(std::this_thread::get_id()); }));
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST(WorkPoolTest, OneThreadRunsTasksInTheOrderSubmitted) {
  std::vector<int> order;
  {
    // The vector has no lock: the single worker alone appends to it, and the test reads it only
    // after this scope has destroyed the pool.
    WorkPool pool(1, "test");
    for (int i = 0; i < 50; ++i) pool.Submit([&order, i] { order.push_back(i); });
  }  // the destructor runs what is queued
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkPoolTest, TasksRunAtOnceOnSeveralThreads) {
  WorkPool pool(3, "test");
  std::mutex mu;
  std::set<std::thread::id> seen;
  std::atomic<int> waiting{0};
  std::promise<void> all_in;
  std::shared_future<void> go = all_in.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) {
    // Shared ownership keeps the promise alive in the task after this loop iteration has ended.
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    pool.Submit([&, finished] {
      {
        std::lock_guard lock(mu);
        seen.insert(std::this_thread::get_id());
      }
      // Each task holds its thread until all three have started: with fewer
      // threads than tasks this would never end, so the wait is bounded.
      if (++waiting == 3) all_in.set_value();
      go.wait_for(std::chrono::seconds(5));
      finished->set_value();
    });
  }
  // Once every future is ready no task touches the set again, so it is read below without the
  // mutex.
  for (auto& f : done) f.get();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(waiting.load(), 3);
}

TEST(WorkPoolTest, ThreadsRunAtTheLowerPriorityAsked) {
  // On Linux a thread id given with PRIO_PROCESS selects that one thread, so the worker's niceness
  // can differ from the caller's.
  const int mine = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  for (const int nice : {0, 5}) {
    SCOPED_TRACE(nice);
    WorkPool pool(1, "test", nice);
    std::promise<int> seen;
    pool.Submit([&seen] { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
    // A thread at the most niceness already can go no lower.
    EXPECT_EQ(seen.get_future().get(), std::min(19, mine + nice));
  }
}

TEST(WorkPoolTest, AThrowingTaskLeavesThePoolWorking) {
  WorkPool pool(1, "test");
  pool.Submit([] { throw std::runtime_error("boom"); });
  // An int is no std::exception, so a handler for that type alone would miss it.
  pool.Submit([] { throw 7; });
  std::promise<bool> after;
  pool.Submit([&after] { after.set_value(true); });
  EXPECT_TRUE(after.get_future().get());
}

TEST(WorkPoolTest, TasksMaySubmitTasks) {
  // Declared before the pool, so it is destroyed after the pool's thread has finished with it.
  std::promise<int> last;
  WorkPool pool(1, "test");
  pool.Submit([&] { pool.Submit([&] { last.set_value(2); }); });
  EXPECT_EQ(last.get_future().get(), 2);
}

}  // namespace
}  // namespace helpers
