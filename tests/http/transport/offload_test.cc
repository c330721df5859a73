// Handlers that must not wait on an event loop run on the server's offload
// threads, and the loop goes on answering meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/transport/server.h"
#include "support/http_client.h"
#include "support/raw_connection.h"

namespace http {
namespace {

using testing_support::CountOf;
using testing_support::Fetch;
using testing_support::RawConnection;
using namespace std::chrono_literals;

constexpr std::string_view kGetSlow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view kGetCounted = "GET /counted HTTP/1.1\r\nHost: x\r\n\r\n";

// A handler that, like a cache miss, refuses to wait where it may not.
Handler Offloading(std::function<void(Request&, Response&)> work) {
  return [work = std::move(work)](Request& req, Response& res) {
    if (!req.may_wait) {
      res.offload = true;
      return;
    }
    work(req, res);
  };
}

class OffloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = release_promise_.get_future().share();
    router_.NewGroup("", 1024)
        .Handle("GET", "/slow", Offloading([this](Request&, Response& res) {
                  slow_thread_ = std::this_thread::get_id();
                  slow_started_.set_value();
                  // Bounded: a test that fails never leaves the server stuck.
                  release_.wait_for(10s);
                  res.Send(200, "text/plain", helpers::Body::Static("slow"));
                }))
        .Handle("GET", "/counted", Offloading([this](Request&, Response& res) {
                  ++counted_;
                  res.Send(200, "text/plain", helpers::Body::Static("counted"));
                }))
        .Handle("GET", "/boom", Offloading([](Request&, Response&) { throw std::runtime_error("boom"); }))
        .Handle("GET", "/fast",
                [this](Request& req, Response& res) {
                  fast_thread_ = std::this_thread::get_id();
                  fast_waited_ = req.may_wait;
                  res.Send(200, "text/plain", helpers::Body::Static("fast"));
                })
        .Finally([](const Request&, Response& res) { res.AddHeader("X-Finished", "yes"); });

    ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = "0";
    settings.threads = 1;
    settings.offload_threads = 1;
    settings.control = control_;
    served_ = std::async(std::launch::async, [this, settings] { return Serve(settings, router_); });
    ASSERT_TRUE(control_->WaitUntilListening(10s));
  }

  void TearDown() override {
    release_promise_.set_value();
    control_->Stop();
    if (served_.valid()) {
      EXPECT_FALSE(served_.get());
    }
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(control_->port()) + std::string(path);
  }

  // Holds the one offload thread in /slow until TearDown or release.
  RawConnection HoldTheOffloadThread() {
    RawConnection slow(control_->port());
    EXPECT_TRUE(slow.Send(kGetSlow));
    EXPECT_EQ(slow_started_.get_future().wait_for(10s), std::future_status::ready);
    return slow;
  }

  Router router_;
  std::shared_ptr<ServerControl> control_ = std::make_shared<ServerControl>();
  std::future<helpers::Error> served_;
  std::promise<void> release_promise_;
  std::shared_future<void> release_;
  std::promise<void> slow_started_;
  std::thread::id slow_thread_, fast_thread_;
  bool fast_waited_ = true;
  std::atomic<int> counted_{0};
};

TEST_F(OffloadTest, TheLoopAnswersWhileAnOffloadedHandlerWaits) {
  RawConnection slow = HoldTheOffloadThread();
  // The one loop is free: this is answered while /slow still waits.
  const testing_support::FetchResult fast = Fetch("GET", Url("/fast"));
  EXPECT_EQ(fast.status, 200) << fast.error;
  EXPECT_EQ(fast.body, "fast");
  EXPECT_FALSE(fast_waited_) << "handlers on the loop see may_wait false";
  EXPECT_FALSE(slow.ReadUntil("slow", 50ms)) << "/slow answered before it was released";

  release_promise_.set_value();
  release_promise_ = {};  // TearDown's release goes to a fresh promise
  ASSERT_TRUE(slow.ReadUntil("\r\n\r\nslow"));
  EXPECT_EQ(CountOf(slow.received(), "X-Finished: yes"), 1) << "finishers run once, on the real answer";
  EXPECT_NE(slow_thread_, fast_thread_);
}

TEST_F(OffloadTest, AFailingOffloadedHandlerIsAnswered500AndTheConnectionLives) {
  RawConnection c(control_->port());
  ASSERT_TRUE(c.Send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.ReadUntil("HTTP/1.1 500"));
  const std::size_t after = c.received().size();
  ASSERT_TRUE(c.Send(kGetCounted));
  EXPECT_TRUE(c.ReadUntil("counted", 5s, after));
}

// A request whose client left while it waited for an offload thread is
// never run: no one would read its answer.
TEST_F(OffloadTest, WorkOfAClientThatLeftIsNotDone) {
  RawConnection slow = HoldTheOffloadThread();
  {
    RawConnection gone(control_->port());
    ASSERT_TRUE(gone.Send(kGetCounted));
    // Queued behind /slow; let the loop see it before the client goes.
    const testing_support::FetchResult fast = Fetch("GET", Url("/fast"));
    EXPECT_EQ(fast.status, 200);
  }  // closed here
  release_promise_.set_value();
  release_promise_ = {};
  ASSERT_TRUE(slow.ReadUntil("\r\n\r\nslow"));
  // One thread runs its tasks in order: once this one is answered, the
  // abandoned one has been decided.
  RawConnection stayed(control_->port());
  ASSERT_TRUE(stayed.Send(kGetCounted));
  ASSERT_TRUE(stayed.ReadUntil("counted"));
  EXPECT_EQ(counted_.load(), 1);
}

}  // namespace
}  // namespace http
