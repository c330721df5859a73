// The decoder opens only what the server itself would serve from the image
// directory: regular files, never through a symlink that leads out of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "helpers/pictures/picture_worker.h"
#include "helpers/pictures/thumbnail_store.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace helpers {
namespace {

using namespace std::chrono_literals;
using testing_support::PngPicture;

bool exists(const std::string& path) {
  // lstat looks at the name itself, so even a dangling symlink left behind counts as existing.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same picture lies inside and outside, so a refusal of the links to it can only come from
    // where they lead.
    outside_.Write("secret", PngPicture(300, 200));
    images_.Write("pic", PngPicture(300, 200));
    // No one ever writes to this pipe, so a plain blocking open for reading would hang until the
    // deadline.
    ASSERT_EQ(::mkfifo(images_.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(images_.File("dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside_.File("secret").c_str(), images_.File("out").c_str()), 0);
    // The relative way out climbs one level and comes down in the other directory, which works
    // because both temporary directories share a parent.
    ASSERT_EQ(::symlink(("../" + Leaf(outside_.path()) + "/secret").c_str(), images_.File("up").c_str()), 0);
    // This link stays inside but ends at the pipe; `alias` below stays inside and ends at a
    // regular file, so it must be accepted.
    ASSERT_EQ(::symlink("fifo", images_.File("to-fifo").c_str()), 0);
    ASSERT_EQ(::symlink("pic", images_.File("alias").c_str()), 0);
  }
  static std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  static PictureWorker::Options Quick() {
    const char* program = std::getenv(PictureWorker::kProgramVariable);
    // The deadline lies well above the two seconds the tests allow, so a request that hung on the
    // pipe can't pass for a quick refusal.
    return {.program = program == nullptr ? "" : program, .deadline = 5000ms};
  }

  testing_support::TempDir images_;
  testing_support::TempDir outside_;
};

TEST_F(PictureFiles, TheDecoderRefusesWhatTheServerWouldNotServe) {
  PictureWorker worker(Quick());
  for (const char* name : {"out", "up", "fifo", "to-fifo", "dir", "missing"}) {
    SCOPED_TRACE(name);
    const std::string thumb = images_.File(std::string(name) + ".thumb.webp");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.Probe(images_.File(name)).ok());
    EXPECT_FALSE(worker.Thumbnail(images_.File(name), thumb).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "refused at once, not at the deadline";
    EXPECT_FALSE(exists(thumb));
  }
  // The same worker must still serve these after all the refusals, which shows that it doesn't
  // simply refuse everything or every symlink.
  for (const char* name : {"pic", "alias"}) {
    SCOPED_TRACE(name);
    Result<PictureSize> size = worker.Probe(images_.File(name));
    ASSERT_TRUE(size.ok()) << size.err.message();
    EXPECT_EQ(size.value, (PictureSize{300, 200}));
    EXPECT_TRUE(worker.Thumbnail(images_.File(name), images_.File(std::string(name) + ".thumb.webp")).ok());
  }
}

TEST_F(PictureFiles, TheStoreMakesNoThumbnailOfAFileLeadingOut) {
  ThumbnailStore store(Quick());
  for (const char* name : {"out", "up", "to-fifo"}) {
    SCOPED_TRACE(name);
    Result<ThumbnailStore::Sizes> sizes = store.Ensure(images_.path(), name);
    EXPECT_FALSE(sizes.ok());
    EXPECT_FALSE(sizes.err == ErrNotPicture) << "counted as missing, not as a picture we can't decode";
    EXPECT_FALSE(exists(images_.File(std::string(name) + ".thumb.webp")));
  }
  // A link that stays inside gets its thumbnail under its own name, not under that of its target.
  Result<ThumbnailStore::Sizes> alias = store.Ensure(images_.path(), "alias");
  ASSERT_TRUE(alias.ok()) << alias.err.message();
  EXPECT_TRUE(exists(images_.File("alias.thumb.webp")));
}

}  // namespace
}  // namespace helpers
