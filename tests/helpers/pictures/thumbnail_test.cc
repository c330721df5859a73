// Thumbnails: the sizes of real pictures, thumbnails made from them, and
// files that are no picture or too large a one, refused before decoding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "helpers/pictures/thumbnail.h"
#include "helpers/pictures/thumbnail_store.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace helpers {
namespace {

using testing_support::Inspect;
using testing_support::JpegPicture;
using testing_support::PngHeaderOnly;
using testing_support::PngPicture;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Each width is an upper bound, and the height is scaled by the same factor and rounded to the
// nearest row. For 481 × 1000 at 480 wide that is 1000 × 480 / 481 = 997.9, so 998; at 960 the
// picture is already narrow enough and keeps its size.
TEST(ThumbnailSize, IsAtMostTheWidthAndKeepsTheProportion) {
  const struct {
    PictureSize source;
    PictureSize thumbnail;
    PictureSize large;
  } cases[] = {
      {{1000, 600}, {480, 288}, {960, 576}},  {{4000, 3000}, {480, 360}, {960, 720}},
      {{481, 1000}, {480, 998}, {481, 1000}}, {{480, 100}, {480, 100}, {480, 100}},
      {{300, 200}, {300, 200}, {300, 200}},  // never wider than the picture
      {{100000, 10}, {480, 1}, {960, 1}},    // at least one row
      {{999, 333}, {480, 160}, {960, 320}},   {{961, 641}, {480, 320}, {960, 640}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThumbnailSize(c.source), c.thumbnail) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(ThumbnailSize(c.source, kLargeThumbnailWidth), c.large)
        << c.source.width << "x" << c.source.height;
  }
}

// Each picture goes to disk, is probed, made into a thumbnail and decoded again. Both the size
// WriteThumbnail returns and the size in the written file must match the table, so the two can't
// drift apart.
TEST(Thumbnail, RealPicturesGetAWebpThumbnailOfTheRightSize) {
  testing_support::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    PictureSize shown;
    PictureSize thumbnail;
  } cases[] = {
      {"wide.png", PngPicture(1000, 600), {1000, 600}, {480, 288}},
      {"tall.jpg", JpegPicture(600, 1200), {600, 1200}, {480, 960}},
      {"small.jpg", JpegPicture(300, 200), {300, 200}, {300, 200}},
      // EXIF orientation 6 turns the picture a quarter: it shows 200 × 800.
      {"turned.jpg", JpegPicture(800, 200, 6), {200, 800}, {200, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.bytes);
    Result<PictureSize> shown = ProbePicture(dir.File(c.name));
    ASSERT_TRUE(shown.ok()) << shown.err.message();
    EXPECT_EQ(shown.value, c.shown);
    const std::string target = dir.File(std::string(c.name) + ".thumb.webp");
    Result<PictureSize> made = WriteThumbnail(dir.File(c.name), target);
    ASSERT_TRUE(made.ok()) << made.err.message();
    EXPECT_EQ(made.value, c.thumbnail);
    const testing_support::Picture written = Inspect(dir.Read(std::string(c.name) + ".thumb.webp"));
    // With a start of 0, rfind can match only at the front, so this is a prefix test: any of the
    // libvips WebP loaders will do.
    EXPECT_EQ(written.format.rfind("VipsForeignLoadWebp", 0), 0u) << written.format;
    EXPECT_EQ(written.width, c.thumbnail.width);
    EXPECT_EQ(written.height, c.thumbnail.height);
  }
}

TEST(Thumbnail, FilesThatAreNoPictureWeDecodeAreRefused) {
  testing_support::TempDir dir;
  std::string truncated = JpegPicture(800, 600);
  // The first third keeps the JPEG header with its dimensions but loses most of the pixel data, so
  // the probe succeeds and only decoding can notice.
  truncated.resize(truncated.size() / 3);
  const struct {
    const char* name;
    std::string bytes;
    bool header_reads;  // ProbePicture accepts it; only decoding fails
  } cases[] = {
      {"text", "just some words", false},
      {"empty", "", false},
      {"png_signature_only", std::string("\x89PNG\r\n\x1a\n", 8), false},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", false},
      // 60,000 × 60,000 pixels claimed in a few bytes: never expanded.
      {"pixel_bomb", PngHeaderOnly(60000, 60000), false},
      {"truncated_jpeg", truncated, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.bytes);
    Result<PictureSize> shown = ProbePicture(dir.File(c.name));
    EXPECT_EQ(shown.ok(), c.header_reads) << shown.err.message();
    if (!c.header_reads) {
      EXPECT_EQ(shown.err, ErrNotPicture);
    }
    const std::string target = dir.File(std::string(c.name) + ".thumb.webp");
    EXPECT_EQ(WriteThumbnail(dir.File(c.name), target).err, ErrNotPicture);
    // A refused picture must leave nothing under the target name, or a later check for the
    // thumbnail would find a useless file.
    EXPECT_FALSE(exists(target));
  }
}

// The steps build on each other, so their order matters: Describe alone writes nothing, Ensure
// creates the file, and the bad names at the end are tried while both thumbnails of pic-1 are on
// disk.
TEST(ThumbnailStore, DescribesWithoutWritingAndEnsureMakesTheFileOnce) {
  testing_support::TempDir dir;
  dir.Write("pic-1", PngPicture(960, 480));
  dir.Write("note-1", "not a picture");
  ThumbnailStore store;

  Result<ThumbnailStore::Sizes> sizes = store.Describe(dir.path(), "pic-1");
  ASSERT_TRUE(sizes.ok()) << sizes.err.message();
  EXPECT_EQ(sizes.value.picture, (PictureSize{960, 480}));
  EXPECT_EQ(sizes.value.thumbnail, (PictureSize{480, 240}));
  EXPECT_FALSE(exists(dir.File("pic-1.thumb.webp")));

  ASSERT_TRUE(store.Ensure(dir.path(), "pic-1").ok());
  ASSERT_TRUE(exists(dir.File("pic-1.thumb.webp")));
  EXPECT_EQ(Inspect(dir.Read("pic-1.thumb.webp")).width, 480);
  // A thumbnail that went missing is made again.
  ASSERT_EQ(::unlink(dir.File("pic-1.thumb.webp").c_str()), 0);
  ASSERT_TRUE(store.Ensure(dir.path(), "pic-1").ok());
  EXPECT_TRUE(exists(dir.File("pic-1.thumb.webp")));

  // The large thumbnail is a file of its own, made when asked for.
  EXPECT_EQ(sizes.value.large, (PictureSize{960, 480}));
  EXPECT_EQ(ThumbnailStore::ThumbnailName("pic-1", ThumbnailStore::Kind::kLarge), "pic-1.thumb960.webp");
  EXPECT_FALSE(exists(dir.File("pic-1.thumb960.webp")));
  ASSERT_TRUE(store.Ensure(dir.path(), "pic-1", ThumbnailStore::Kind::kLarge).ok());
  const testing_support::Picture large = Inspect(dir.Read("pic-1.thumb960.webp"));
  EXPECT_EQ(large.width, 960);
  EXPECT_EQ(large.height, 480);
  // Making the large file left the small one at its own 480 pixels, so the two kinds don't
  // overwrite each other.
  EXPECT_EQ(Inspect(dir.Read("pic-1.thumb.webp")).width, 480);

  EXPECT_EQ(store.Ensure(dir.path(), "note-1").err, ErrNotPicture);
  EXPECT_EQ(store.Ensure(dir.path(), "note-1", ThumbnailStore::Kind::kLarge).err, ErrNotPicture);
  EXPECT_FALSE(exists(dir.File("note-1.thumb.webp")));
  EXPECT_FALSE(exists(dir.File("note-1.thumb960.webp")));
  EXPECT_FALSE(store.Describe(dir.path(), "missing").ok());
  // Here pic-1.thumb.webp exists and is a real WebP picture, so its refusal has to come from the
  // name and not the contents. The names with a slash would reach outside the directory or below
  // it.
  for (const char* name : {"", "pic-1.thumb.webp", "../pic-1", "a/b", "a b", "pic-1\n"}) {
    EXPECT_EQ(store.Describe(dir.path(), name).err, ErrNotPicture) << name;
  }
}

// Six threads ask for the same absent thumbnail at once. Each call must succeed, and the file left
// behind must decode at 1600 × 1200 scaled down to 480 × 360.
TEST(ThumbnailStore, ManyThreadsMakingTheSameThumbnailLeaveOneWholeFile) {
  testing_support::TempDir dir;
  dir.Write("pic", JpegPicture(1600, 1200));
  ThumbnailStore store;
  std::vector<std::thread> threads;
  // The elements are int and not bool because each thread writes its own one without a lock; a
  // vector of bool packs neighbours into shared bytes, which would be a data race.
  std::vector<int> ok(6, 0);
  for (std::size_t t = 0; t < ok.size(); ++t) {
    // The index is captured by value since the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] { ok[t] = store.Ensure(dir.path(), "pic").ok() ? 1 : 0; });
  }
  // Joining first makes each thread's result visible here before it is read.
  for (std::thread& th : threads) th.join();
  for (int o : ok) EXPECT_EQ(o, 1);
  const testing_support::Picture written = Inspect(dir.Read("pic.thumb.webp"));
  EXPECT_EQ(written.width, 480);
  EXPECT_EQ(written.height, 360);
}

}  // namespace
}  // namespace helpers
