/*
 * Checks the data that the page frames hand to the templates. PublicFrame and AdminFrame each
 * fetch the navigation links and the menu with one GetPageFrame call on the store, and differ in
 * where the menu goes: beside `navigation` for public pages, inside it for admin pages. Templates
 * look the menu up by that position, so the two shapes aren't interchangeable. If the store fails,
 * the frame's result carries the store's error.
 */
#include "controller/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_store.h"

namespace controller {
namespace {

using webpages::Value;

class FramesTest : public ::testing::Test {
 protected:
  FramesTest() {
    store_.navbar.push_back({std::string("png"), "github.png", "https://example.org"});
    store_.menu.push_back({"/blog", "Blog"});
  }
  testing_support::FakeStore store_;
};

// An absent key yields a shared empty Value, so the lookup never dereferences end(). Otherwise the
// reference points into the map, which has to outlive it.
const Value& at(const Value::Fields& f, const char* key) {
  static const Value missing;
  auto it = f.find(key);
  return it == f.end() ? missing : it->second;
}

TEST_F(FramesTest, PublicFrameKeepsTheMenuAtTopLevel) {
  helpers::Result<Value::Fields> frame = PublicFrame(store_);
  ASSERT_TRUE(frame.ok());
  const Value& nav = at(frame.value, "navigation");
  ASSERT_EQ(nav.kind(), Value::Kind::kObject);
  // Exactly one field, `headers`: a menu nested here as well would be caught.
  EXPECT_EQ(nav.fields().size(), 1u);
  const Value* headers = nav.Find("headers");
  ASSERT_NE(headers, nullptr);
  ASSERT_EQ(headers->items().size(), 1u);
  EXPECT_EQ(headers->items()[0].Find("Link")->text(), "github.png");
  EXPECT_EQ(headers->items()[0].Find("Redirect")->text(), "https://example.org");

  const Value& menu = at(frame.value, "menu");
  ASSERT_EQ(menu.kind(), Value::Kind::kList);
  EXPECT_EQ(menu.items()[0].Find("MenuLink")->text(), "/blog");
  EXPECT_EQ(menu.items()[0].Find("LinkText")->text(), "Blog");
  EXPECT_EQ(store_.calls, std::vector<std::string>{"GetPageFrame"});  // one read per page
}

TEST_F(FramesTest, AdminFrameNestsTheMenuUnderNavigation) {
  helpers::Result<Value::Fields> frame = AdminFrame(store_);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame.value.size(), 1u);  // no top-level "menu"
  const Value& nav = at(frame.value, "navigation");
  ASSERT_NE(nav.Find("headers"), nullptr);
  ASSERT_NE(nav.Find("menu"), nullptr);
  EXPECT_EQ(nav.Find("headers")->items().size(), 1u);
  EXPECT_EQ(nav.Find("menu")->items()[0].Find("LinkText")->text(), "Blog");
  EXPECT_EQ(store_.calls, std::vector<std::string>{"GetPageFrame"});
}

TEST_F(FramesTest, AFailedListingIsTheFramesError) {
  for (const char* op : {"GetNavBarLinks", "GetDropdownElements"}) {
    SCOPED_TRACE(op);
    // A new store per round, so the failure armed for the first listing can't be mistaken for that
    // of the second.
    testing_support::FakeStore store;
    store.Fail(op, "disk I/O error");
    EXPECT_EQ(PublicFrame(store).err.message(), "disk I/O error");
    EXPECT_EQ(AdminFrame(store).err.message(), "disk I/O error");
  }
}

}  // namespace
}  // namespace controller
