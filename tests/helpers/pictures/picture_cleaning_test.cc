// Uploads cleaned by the decoder's own code, on real pictures made by
// libvips: upright ones keep their pixels' bytes, turned ones are turned,
// and none keeps its EXIF or XMP; files it can't clean are refused.
#include "helpers/pictures/picture_cleaning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "helpers/pictures/picture_metadata.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace helpers {
namespace {

using testing_support::Inspect;
using testing_support::JpegPicture;
using testing_support::Picture;
using testing_support::Pixels;
using testing_support::PngPicture;

// `jpeg` with a colour profile segment after its start marker.
std::string WithColourProfile(const std::string& jpeg) {
  const std::string profile = std::string("ICC_PROFILE\0\1\1", 14) + testing_support::SrgbProfile();
  const std::string segment = std::string("\xFF\xE2", 2) + static_cast<char>((profile.size() + 2) >> 8) +
                              static_cast<char>((profile.size() + 2) & 0xFF) + profile;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(WriteCleanPicture, UprightPicturesKeepTheirPixelsAndLoseTheirMetadata) {
  testing_support::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    PictureSize shown;
  } cases[] = {
      {"exif.jpg", JpegPicture(300, 200, 1), {300, 200}},
      {"profile.jpg", WithColourProfile(JpegPicture(64, 32, 1)), {64, 32}},
      {"plain.png", PngPicture(120, 80), {120, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.bytes);
    Result<PictureSize> shown = WriteCleanPicture(dir.File(c.name), dir.File("out"));
    ASSERT_TRUE(shown.ok()) << shown.err.message();
    EXPECT_EQ(shown.value, c.shown);
    const std::string out = dir.Read("out");
    // The same coded pixels: the file is the upload with segments cut out.
    EXPECT_EQ(out, StripPictureMetadata(c.bytes).value.bytes);
    EXPECT_EQ(Pixels(out), Pixels(c.bytes));
    if (std::string_view(c.name) == "plain.png") {
      EXPECT_EQ(out, c.bytes) << "nothing to remove";
    }
    const Picture before = Inspect(c.bytes);
    const Picture after = Inspect(out);
    EXPECT_FALSE(after.exif);
    EXPECT_FALSE(after.xmp);
    EXPECT_EQ(after.icc, before.icc);
  }
}

TEST(WriteCleanPicture, TurnedPicturesAreMadeUprightAndKeepTheirColourProfile) {
  testing_support::TempDir dir;
  // Orientation 6: the camera was turned a quarter clockwise.
  const std::string turned = WithColourProfile(JpegPicture(80, 40, 6));
  ASSERT_EQ(Inspect(turned).orientation, 6);
  dir.Write("turned.jpg", turned);
  Result<PictureSize> shown = WriteCleanPicture(dir.File("turned.jpg"), dir.File("out.jpg"));
  ASSERT_TRUE(shown.ok()) << shown.err.message();
  EXPECT_EQ(shown.value, (PictureSize{40, 80}));
  const Picture after = Inspect(dir.Read("out.jpg"));
  EXPECT_EQ(after.format.rfind("VipsForeignLoadJpeg", 0), 0u) << after.format;
  EXPECT_EQ(after.width, 40);
  EXPECT_EQ(after.height, 80);
  EXPECT_EQ(after.orientation, 1);
  EXPECT_FALSE(after.exif);
  EXPECT_TRUE(after.icc);
}

TEST(WriteCleanPicture, RefusesWhatItCannotCleanAndWritesNothing) {
  testing_support::TempDir dir;
  std::string broken = JpegPicture(100, 100);
  broken.insert(2, std::string("\xFF\xE1\x7F\xFF", 4));  // a segment longer than the file
  dir.Write("broken.jpg", broken);
  dir.Write("words", "plain words, no picture");
  // 60,000 × 60,000 pixels claimed in a few bytes: past the worker's limits.
  dir.Write("bomb.png", testing_support::PngHeaderOnly(60000, 60000));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool over_limits;  // refused as no picture we decode
  } cases[] = {
      {"broken.jpg", false}, {"words", false}, {"fifo", false}, {"missing", false}, {"bomb.png", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PictureSize> shown = WriteCleanPicture(dir.File(c.name), dir.File("out"));
    EXPECT_FALSE(shown.ok());
    EXPECT_EQ(shown.err == ErrNotPicture, c.over_limits) << shown.err.message();
    EXPECT_FALSE(shown.err.message().empty());
    EXPECT_FALSE(Exists(dir.File("out")));
  }
}

}  // namespace
}  // namespace helpers
