// A picture that takes long to decode keeps only its own upload waiting:
// visitors are answered meanwhile, even when the server has one core.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "support/fake_picture_worker.h"
#include "support/http_client.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::FetchResult;

// Runs the server on one core (children inherit the affinity), so that it
// has one event loop: a decoding done there would hold every visitor.
std::string startOnOneCore(testing_support::ServerProcess& server, const std::string& worker) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  testing_support::SiteOptions options;
  options.process_env = {{"PICTURE_WORKER", worker}};
  const std::string url = server.StartSite(options);
  sched_setaffinity(0, sizeof all, &all);
  return url;
}

TEST(UploadLatency, VisitorsAreAnsweredWhileSlowPicturesDecode) {
  testing_support::TempDir programs;
  testing_support::ServerProcess server;
  const std::string url = startOnOneCore(server, testing_support::WriteFakePictureWorker(programs));
  const testing_support::Admin admin = testing_support::LoginAdmin(url);
  ASSERT_EQ(Fetch("GET", url + "/").status, 200);

  // Each of these takes the decoder a second a step: cleaning, measuring,
  // two thumbnails.
  std::atomic<bool> done{false};
  auto uploads = std::async(std::launch::async, [&] {
    std::vector<long> statuses;
    for (const std::string& picture :
         {testing_support::PngPicture(800, 600) + "SLOW", testing_support::JpegPicture(800, 600) + "SLOW"}) {
      statuses.push_back(testing_support::Upload(admin, {.file = picture, .title = "slow"}).status);
    }
    done = true;
    return statuses;
  });

  FetchOptions patient;
  patient.timeout_ms = 10000;
  std::chrono::steady_clock::duration slowest{};
  int answered = 0;
  int late = 0;  // over half a second
  const auto started = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - started < 30s) {
    const auto sent = std::chrono::steady_clock::now();
    const FetchResult home = Fetch("GET", url + "/", {}, {}, patient);
    const auto took = std::chrono::steady_clock::now() - sent;
    slowest = std::max(slowest, took);
    if (took >= 500ms) ++late;
    EXPECT_EQ(home.status, 200) << home.error;
    ++answered;
    std::this_thread::sleep_for(50ms);
  }
  const std::vector<long> statuses = uploads.get();
  EXPECT_EQ(statuses, (std::vector<long>{200, 200}));
  EXPECT_GT(answered, 10) << "the uploads took long enough to be measured";
  // One hiccup of a loaded machine is forgiven; a decoder on the loop
  // holds every visitor for its seconds.
  EXPECT_LE(late, 1) << "visitors waited for the decoder; the slowest took "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
}

}  // namespace
