// WorkPool: a few threads of their own that run tasks handed to them, so
// that slow work (building a large answer, decoding a picture) stays off
// the threads that must keep answering.
//
// Tasks run in the order submitted, each on one of the pool's threads; with
// more than one thread, tasks run at once and finish in any order. A task
// that throws is logged and the pool goes on. Submit is safe from every
// thread, the pool's own included. Destroying the pool stops taking tasks,
// runs those already queued, then joins its threads: whatever a queued task
// refers to must outlive the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace helpers {

class WorkPool {
 public:
  // `threads` is at least 1; `name` labels its log lines. With `nice` > 0
  // the pool's threads run at that lower priority (setpriority), so that
  // the threads that answer come first whenever both want a core.
  WorkPool(std::size_t threads, std::string name, int nice = 0);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `task`; false (and nothing queued) once the pool is stopping.
  bool Submit(std::function<void()> task);

  std::size_t threads() const { return threads_.size(); }
  int nice() const { return nice_; }
  // Tasks queued and not yet started.
  std::size_t queued() const;

  // Half of `cores`, at least 1: the usual size beside one event loop per
  // core.
  static std::size_t HalfOf(std::size_t cores) { return cores / 2 > 0 ? cores / 2 : 1; }

 private:
  void run();

  const std::string name_;
  const int nice_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace helpers
