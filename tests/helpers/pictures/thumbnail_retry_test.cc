// A decoder that ends on a picture (a crash, say) costs that picture for a
// while, not for good: it is tried again, a bounded number of times.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "helpers/pictures/thumbnail_store.h"
#include "support/fake_picture_worker.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace helpers {
namespace {

using namespace std::chrono_literals;

class ThumbnailRetry : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::TempDir programs_;
  ThumbnailStore store_{{.program = testing_support::WriteFakePictureWorker(programs_), .deadline = 5000ms},
                        100ms};
};

TEST_F(ThumbnailRetry, ACrashIsRememberedForAWhileThenTriedAgain) {
  dir_.Write("pic", "CRASH");
  EXPECT_EQ(store_.Ensure(dir_.path(), "pic").err, ErrNotPicture);
  // Now a picture the decoder takes; until the wait is over it still
  // counts as none.
  dir_.Write("pic", testing_support::PngPicture(40, 20));
  EXPECT_EQ(store_.Ensure(dir_.path(), "pic").err, ErrNotPicture);
  std::this_thread::sleep_for(150ms);
  Result<ThumbnailStore::Sizes> sizes = store_.Ensure(dir_.path(), "pic");
  ASSERT_TRUE(sizes.ok()) << sizes.err.message();
  EXPECT_EQ(sizes.value.picture, (PictureSize{40, 20}));
}

TEST_F(ThumbnailRetry, APictureThatKeepsEndingTheDecoderIsGivenUpAfterTheRetries) {
  dir_.Write("pic", "CRASH");
  std::chrono::milliseconds wait = 100ms;
  for (int i = 0; i <= ThumbnailStore::kRetries; ++i) {
    EXPECT_EQ(store_.Ensure(dir_.path(), "pic").err, ErrNotPicture) << "try " << i;
    std::this_thread::sleep_for(wait + 50ms);
    wait *= 2;
  }
  dir_.Write("pic", testing_support::PngPicture(40, 20));
  std::this_thread::sleep_for(wait + 50ms);
  EXPECT_EQ(store_.Ensure(dir_.path(), "pic").err, ErrNotPicture) << "given up for good";
}

TEST_F(ThumbnailRetry, APictureTheDecoderRefusesIsNotTriedAgain) {
  dir_.Write("pic", "just words, no picture");
  EXPECT_EQ(store_.Ensure(dir_.path(), "pic").err, ErrNotPicture);
  dir_.Write("pic", testing_support::PngPicture(40, 20));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(store_.Ensure(dir_.path(), "pic").err, ErrNotPicture) << "its verdict stands";
}

}  // namespace
}  // namespace helpers
