#include "helpers/store/publish_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using std::chrono::system_clock;

// The store's side, driven by the test: its generation, its next due time
// and a clock that moves only when told.
struct Scene {
  std::uint64_t store_generation = 7;
  std::string next_due;
  int asked = 0;
  bool failing = false;
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'000'000'000));

  helpers::PublishSchedule Make() {
    return helpers::PublishSchedule([this] { return store_generation; },
                                    [this]() -> helpers::Result<std::string> {
                                      ++asked;
                                      if (failing) return helpers::Error::Msg("disk gone");
                                      return next_due;
                                    },
                                    [this] { return now; });
  }
};

// 1'000'000'000 s after the epoch is 2001-09-09T01:46:40Z.
constexpr const char* kDue = "2001-09-09T01:46:50Z";  // ten seconds later

TEST(PublishScheduleTest, MovesAtTheDueTimeWithNoWrite) {
  Scene scene;
  scene.next_due = kDue;
  helpers::PublishSchedule schedule = scene.Make();
  const std::uint64_t before = schedule.Generation();
  scene.now += std::chrono::milliseconds(9'999);
  EXPECT_EQ(schedule.Generation(), before);
  EXPECT_EQ(scene.asked, 1);  // asked once, then only the clock is read
  scene.next_due = "";        // nothing more to come once it is due
  scene.now += std::chrono::milliseconds(1);
  const std::uint64_t after = schedule.Generation();
  EXPECT_NE(after, before);
  EXPECT_EQ(scene.asked, 2);
  scene.now += std::chrono::hours(24);
  EXPECT_EQ(schedule.Generation(), after);
  EXPECT_EQ(scene.asked, 2);
}

TEST(PublishScheduleTest, AWriteMovesItAndAsksAgain) {
  Scene scene;
  helpers::PublishSchedule schedule = scene.Make();
  const std::uint64_t before = schedule.Generation();
  EXPECT_EQ(schedule.Generation(), before);
  EXPECT_EQ(scene.asked, 1);
  // A write schedules a post: the generation follows the store's and the
  // new due time is learnt.
  scene.store_generation = 8;
  scene.next_due = kDue;
  const std::uint64_t written = schedule.Generation();
  EXPECT_NE(written, before);
  EXPECT_EQ(scene.asked, 2);
  scene.now += std::chrono::seconds(10);
  EXPECT_NE(schedule.Generation(), written);
}

TEST(PublishScheduleTest, AFailingQuestionIsAskedAgainASecondLater) {
  Scene scene;
  scene.failing = true;
  helpers::PublishSchedule schedule = scene.Make();
  const std::uint64_t first = schedule.Generation();
  EXPECT_EQ(schedule.Generation(), first);
  EXPECT_EQ(scene.asked, 1);
  scene.failing = false;
  scene.now += std::chrono::seconds(1);
  schedule.Generation();
  EXPECT_EQ(scene.asked, 2);
}

}  // namespace
