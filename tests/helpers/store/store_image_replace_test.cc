// Replacing a stored image's file (with the picture cleaned of its
// metadata): the new bytes take the file's place whole, cached answers are
// told, and an interruption before the new bytes are in place loses
// nothing.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"

namespace {

using store_testing::StoreTest;

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

TEST_F(StoreTest, ReplaceImageDataPutsTheNewBytesInPlace) {
  helpers::Identifier id;
  ASSERT_TRUE(repo_.AddImage("old bytes with GPS", "t", "d", &id).ok());
  const std::uint64_t before = pool_.Generation();
  ASSERT_TRUE(repo_.ReplaceImageData(id, "clean bytes").ok());
  EXPECT_EQ(dir_.Read("images/" + id.str()), "clean bytes");
  EXPECT_EQ(filesIn(images_), std::vector<std::string>{id.str()});
  EXPECT_GT(pool_.Generation(), before) << "answers kept from the old bytes must go";
  helpers::Result<helpers::Image> image = repo_.GetImage(id);
  ASSERT_TRUE(image.ok()) << image.err.message();
  EXPECT_EQ(image.value.Data, std::optional<std::string>("clean bytes"));
}

TEST_F(StoreTest, ReplaceImageDataOfAnUnknownImageWritesNothing) {
  const helpers::Identifier unknown("00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(repo_.ReplaceImageData(unknown, "bytes"), helpers::ErrNotExists);
  EXPECT_TRUE(filesIn(images_).empty());
}

TEST_F(StoreTest, AReplacementInterruptedBeforeItsRenameLeavesTheOldFile) {
  helpers::Identifier id;
  ASSERT_TRUE(repo_.AddImage("the old picture", "t", "d", &id).ok());
  // What a replacement stopped before its rename leaves: its staged file.
  dir_.Write("images/.upload-" + id.str(), "half of the new");
  helpers::Result<int> settled = repo_.RecoverUploads();
  ASSERT_TRUE(settled.ok()) << settled.err.message();
  EXPECT_EQ(settled.value, 1);
  EXPECT_EQ(dir_.Read("images/" + id.str()), "the old picture");
  EXPECT_EQ(filesIn(images_), std::vector<std::string>{id.str()});
  // And a replacement after it goes through.
  ASSERT_TRUE(repo_.ReplaceImageData(id, "the new picture").ok());
  EXPECT_EQ(dir_.Read("images/" + id.str()), "the new picture");
}

}  // namespace
