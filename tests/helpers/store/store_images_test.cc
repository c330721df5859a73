/*
 * Checks that an image is kept as a file in the directory named by IMAGE_STORE together with a row
 * holding its path, and that a failed add leaves neither. The tests look at the directory and the
 * table separately, since the listing reads rows only while GetImage also opens the file. The last
 * part checks the text form of the creation time under fixed time zones, without a store.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <vector>

#include "helpers/store/sqlite_repo_time.h"
#include "store_fixture.h"

namespace {

using helpers::ErrNotExists;
using helpers::Identifier;
using store_testing::BareStoreTest;
using store_testing::StoreTest;

// The order is whatever readdir gives. A directory that cannot be opened yields an empty list,
// just like an empty one.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one, which the destructor puts back. The mask
  // belongs to the whole process, so it must not outlive the test.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A fraction must end in a digit other than zero, so ".5021" fits and ".50210" does not, and a
// zero fraction is left out with its point. The monotonic part has exactly nine decimals.
const std::regex kStoreTime(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d*[1-9])? [+-]\d{4} \S+ m=\+\d+\.\d{9})");

TEST_F(StoreTest, AddImageWritesTheFileAndItsRow) {
  // The explicit length of 7 keeps the zero byte and what follows it.
  const std::string bytes("\xFF\xD8\x00 raw", 7);
  ASSERT_TRUE(repo_.AddImage(bytes, "Sunset", "over the sea").ok());

  const auto files = filesIn(images_);
  // A single file also means that no staged ".upload-" file was left beside it.
  ASSERT_EQ(files.size(), 1u);
  const std::string& id = files[0];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(dir_.Read("images/" + id), bytes);

  auto images = repo_.GetAllImages();
  ASSERT_TRUE(images.err.ok());
  ASSERT_EQ(images.rows.size(), 1u);
  const helpers::Image& image = images.rows[0];
  EXPECT_EQ(image.Ident.str(), id);
  EXPECT_EQ(image.Title, "Sunset");
  EXPECT_EQ(image.Desc, "over the sea");
  EXPECT_EQ(image.Location, images_ + "/" + id);
  EXPECT_TRUE(std::regex_match(image.Created, kStoreTime)) << image.Created;
  EXPECT_TRUE(image.Data.empty());  // the listing does not read the files

  auto fetched = repo_.GetImage(image.Ident);
  ASSERT_TRUE(fetched.ok()) << fetched.err.message();
  EXPECT_EQ(fetched.value.Data, bytes);
  EXPECT_EQ(fetched.value.Title, "Sunset");
}

TEST_F(StoreTest, StoredFilesAreNeverExecutable) {
  // With no mask, the mode the store asks for is the mode the file gets, so the check below does
  // not depend on the user's settings.
  ScopedUmask none(0);
  ASSERT_TRUE(repo_.AddImage("x", "t", "d").ok());
  const auto files = filesIn(images_);
  ASSERT_EQ(files.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat((images_ + "/" + files[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(StoreTest, ImageDirectoryWithATrailingSlash) {
  ::setenv("IMAGE_STORE", (images_ + "//").c_str(), 1);
  ASSERT_TRUE(repo_.AddImage("x", "t", "d").ok());
  auto images = repo_.GetAllImages().rows;
  ASSERT_EQ(images.size(), 1u);
  // The slashes at the end of the setting are dropped, and the stored path has exactly one before
  // the identifier.
  EXPECT_EQ(images[0].Location, images_ + "/" + images[0].Ident.str());
}

TEST_F(StoreTest, MissingImageDirectoryAddsNothing) {
  ::setenv("IMAGE_STORE", dir_.File("absent").c_str(), 1);
  helpers::Error err = repo_.AddImage("x", "t", "d");
  // The file is named within the image directory; the directory itself
  // stays out of the text, which may reach a page.
  const std::regex expected("open \\.upload-[0-9a-f-]{36}: No such file or directory");
  // The error comes from opening the staged file, before a row is inserted, which is why the table
  // stays empty.
  EXPECT_TRUE(std::regex_match(err.message(), expected)) << err.message();
  EXPECT_EQ(Count("images"), 0);
}

TEST_F(BareStoreTest, FailedInsertLeavesNoOrphanFile) {
  // No images table: the file is written, the insert fails.
  EXPECT_EQ(repo_.AddImage("x", "t", "d").message(), "no such table: images");
  EXPECT_TRUE(filesIn(images_).empty());
}

TEST_F(StoreTest, StoredLocationsKeepTheirOldDirectory) {
  ASSERT_TRUE(repo_.AddImage("old", "t", "d").ok());
  const std::string moved = dir_.File("moved");
  ASSERT_EQ(::mkdir(moved.c_str(), 0755), 0);
  ::setenv("IMAGE_STORE", moved.c_str(), 1);
  ASSERT_TRUE(repo_.AddImage("new", "t", "d").ok());
  auto images = repo_.GetAllImages().rows;
  ASSERT_EQ(images.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the path begins
  // with this directory.
  EXPECT_EQ(images[0].Location.rfind(images_ + "/", 0), 0u);
  EXPECT_EQ(images[1].Location.rfind(moved + "/", 0), 0u);
  // The row holds the full path, so the older image is still found after the setting has changed.
  EXPECT_EQ(repo_.GetImage(images[0].Ident).value.Data, "old");
}

TEST_F(StoreTest, GetImageOfUnknownOrLostImages) {
  EXPECT_EQ(repo_.GetImage(Identifier("no-such-id")).err, ErrNotExists);

  ASSERT_TRUE(repo_.AddImage("x", "t", "d").ok());
  ASSERT_TRUE(repo_.AddImage("y", "t2", "d2").ok());
  auto images = repo_.GetAllImages().rows;
  ASSERT_EQ(images.size(), 2u);
  // Removing the file directly leaves its row, so GetImage reports the failed open and not
  // ErrNotExists.
  ASSERT_EQ(::unlink(images[0].Location.c_str()), 0);

  auto lost = repo_.GetImage(images[0].Ident);
  EXPECT_EQ(lost.err.message(), "open " + images[0].Location + ": No such file or directory");
  // The gallery's listing carries on without the file.
  auto after = repo_.GetAllImages();
  EXPECT_TRUE(after.err.ok());
  EXPECT_EQ(after.rows.size(), 2u);
}

// The time text, with a fixed clock and zone.
class StoreTimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // The C library takes up a changed TZ for certain only when tzset is called.
  void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Copied when the fixture is built, before a test changes the zone, since setenv may invalidate
  // the pointer from getenv. No value means that TZ was unset.
  std::optional<std::string> old_tz_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(StoreTimeTest, FormatsLocalTimeFractionZoneAndMonotonicReading) {
  using namespace std::chrono;
  // 2024-03-05 13:07:09 UTC
  const sys_seconds base = sys_days{year{2024} / 3 / 5} + 13h + 7min + 9s;
  struct Case {
    const char* tz;
    nanoseconds fraction;
    nanoseconds mono;
    const char* text;
  };
  // In the first case 13:07:09 UTC becomes 14:07:09, because early March is before the change to
  // summer time, and 502100000 ns shortens to ".5021". In the last, the POSIX offset 3:30 counts
  // westward, giving 09:37:09, and the zone's name repeats the offset.
  for (const Case& c : {
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", 502100000ns, 12000345678ns,
                "2024-03-05 14:07:09.5021 +0100 CET m=+12.000345678"},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", 0ns, 0ns, "2024-03-05 14:07:09 +0100 CET m=+0.000000000"},
           Case{"UTC0", 1ns, 5ns, "2024-03-05 13:07:09.000000001 +0000 UTC m=+0.000000005"},
           Case{"<-0330>3:30", 999999999ns, 3600s,
                "2024-03-05 09:37:09.999999999 -0330 -0330 m=+3600.000000000"},
       }) {
    Zone(c.tz);
    EXPECT_EQ(helpers::store_time::Format(base + c.fraction, c.mono), c.text) << c.tz;
  }
}

TEST_F(StoreTimeTest, NowReadsTheMonotonicClockSinceStart) {
  Zone("UTC0");
  // The real clocks are read here, so only the shape and the fixed zone can be checked.
  const std::string now = helpers::store_time::Now();
  EXPECT_TRUE(std::regex_match(now, kStoreTime)) << now;
  EXPECT_NE(now.find(" +0000 UTC m=+"), std::string::npos) << now;
}

}  // namespace
