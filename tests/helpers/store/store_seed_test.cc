/*
 * Tests Seed, which fills the menu, navbar and assets tables from two text files of "=" pairs and
 * a directory. The steps run in that order, and each row is stored as it is read. Bad input ends
 * the process with exit code 1 and a message, leaving the earlier rows in the database. The death
 * tests rely on this: Seed runs in a child process, and the parent then counts what the child
 * stored.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store_fixture.h"

namespace {

using helpers::MenuLinkPair;
using store_testing::StoreTest;

class SeedTest : public StoreTest {
 protected:
  // The base must be set up first. The asset files are shared by the tests, while each test writes
  // its own menu and icon lists.
  void SetUp() override {
    StoreTest::SetUp();
    dir_.Write("assets/a.png", "PNG-A");
    dir_.Write("assets/b.png", "PNG-B");
    dir_.Write("assets/font.woff", "FONT");
  }
  // These are only paths, built when the fixture is constructed; dir_ is a base class member and
  // so already exists. No file is there until a test writes it.
  std::string menu_ = dir_.File("menu.txt");
  std::string pngs_ = dir_.File("pngs.txt");
  std::string assets_ = dir_.File("assets");
};

TEST_F(SeedTest, StoresMenuNavbarAndEveryAsset) {
  dir_.Write("menu.txt", "/blog=Blog\n\n/art=Art=ignored\n");
  dir_.Write("pngs.txt", "b.png=https://b.example\r\na.png=/a\n");
  // The trailing slash is on purpose: the other tests pass the directory without one, and both
  // forms must work.
  repo_.Seed(menu_, pngs_, assets_ + "/");

  auto menu = repo_.GetDropdownElements();
  ASSERT_TRUE(menu.err.ok());
  ASSERT_EQ(menu.rows.size(), 2u);  // the empty lines are skipped
  EXPECT_EQ(menu.rows[0].MenuLink, "/blog");
  EXPECT_EQ(menu.rows[0].LinkText, "Blog");
  EXPECT_EQ(menu.rows[1].MenuLink, "/art");
  EXPECT_EQ(menu.rows[1].LinkText, "Art");  // after a second "=" is dropped

  auto navbar = repo_.GetNavBarLinks();
  ASSERT_EQ(navbar.rows.size(), 2u);
  // The navbar keeps the order of its file, b.png before a.png, whereas the assets below are
  // sorted by name.
  EXPECT_EQ(navbar.rows[0].Link, "b.png");
  EXPECT_EQ(navbar.rows[0].Png, "PNG-B");
  EXPECT_EQ(navbar.rows[0].Redirect, "https://b.example\r");  // CR LF keeps the CR
  EXPECT_EQ(navbar.rows[1].Link, "a.png");
  EXPECT_EQ(navbar.rows[1].Redirect, "/a");

  auto assets = repo_.GetAssets();
  ASSERT_EQ(assets.rows.size(), 3u);  // sorted by name, icons included
  EXPECT_EQ(assets.rows[0].Name, "a.png");
  EXPECT_EQ(assets.rows[0].Data, "PNG-A");
  EXPECT_EQ(assets.rows[1].Name, "b.png");
  EXPECT_EQ(assets.rows[2].Name, "font.woff");
  EXPECT_EQ(assets.rows[2].Data, "FONT");
}

TEST_F(SeedTest, CrLfMenuLabelKeepsTheCarriageReturn) {
  dir_.Write("menu.txt", "/blog=Blog\r\n");
  dir_.Write("pngs.txt", "");
  repo_.Seed(menu_, pngs_, assets_);
  auto menu = repo_.GetDropdownElements().rows;
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].LinkText, "Blog\r");
}

using SeedDeathTest = SeedTest;

// Each failure ends the process; what was stored before it stays stored.
TEST_F(SeedDeathTest, MissingIconEndsAfterTheMenu) {
  dir_.Write("menu.txt", "/blog=Blog\n/art=Art\n");
  dir_.Write("pngs.txt", "a.png=/a\nmissing.png=/m\n");
  EXPECT_EXIT(repo_.Seed(menu_, pngs_, assets_), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} open .*/assets/missing.png: No such file");
  EXPECT_EQ(Count("menu"), 2);
  // The first icon is stored before the missing one ends the run, so the navbar has one row and
  // the assets were never reached.
  EXPECT_EQ(Count("navbar"), 1);
  EXPECT_EQ(Count("assets"), 0);
}

TEST_F(SeedDeathTest, SubdirectoryEndsAfterTheAssetsBeforeIt) {
  dir_.Write("menu.txt", "");
  dir_.Write("pngs.txt", "");
  // By name c-dir comes after a.png and b.png but before font.woff, so two assets are stored and
  // the font is not.
  ASSERT_EQ(::mkdir(dir_.File("assets/c-dir").c_str(), 0755), 0);
  EXPECT_EXIT(repo_.Seed(menu_, pngs_, assets_), ::testing::ExitedWithCode(1),
              "read .*/assets/c-dir: Is a directory");
  auto assets = repo_.GetAssets().rows;
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[1].Name, "b.png");
}

TEST_F(SeedDeathTest, LineWithoutEqualsSignIsRefused) {
  dir_.Write("menu.txt", "/blog=Blog\n/art\n");
  dir_.Write("pngs.txt", "");
  EXPECT_EXIT(repo_.Seed(menu_, pngs_, assets_), ::testing::ExitedWithCode(1),
              "menu.txt: line \"/art\" has no \"=\"");
  // Lines are stored one at a time, so the good line before the bad one remains.
  EXPECT_EQ(Count("menu"), 1);
}

TEST_F(SeedDeathTest, UnreadableInputsEndTheProcess) {
  dir_.Write("pngs.txt", "");
  EXPECT_EXIT(repo_.Seed(dir_.File("nope.txt"), pngs_, assets_), ::testing::ExitedWithCode(1),
              "open .*/nope.txt: No such file or directory");
  // The menu and icon lists must both be readable, if empty, for Seed to get as far as the missing
  // directory.
  dir_.Write("menu.txt", "");
  EXPECT_EXIT(repo_.Seed(menu_, pngs_, dir_.File("no-dir")), ::testing::ExitedWithCode(1),
              "no-dir: No such file or directory");
}

}  // namespace
