// No post can vanish: every category the editor offers has its listing,
// every post (whatever its category) is in the directory, and a post
// needs a title as it needs a category.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;

// Each test gets a server and a store of its own, because the tests check what the store lists or
// lacks and a post left by another test would change that. SetUp starts the site and logs in, Post
// stores through the administration interface, and the tests read back through pages or straight
// from the database.
class OwnerPostsTest : public testing::Test {
 protected:
  void SetUp() override { admin_ = testing_support::LoginAdmin(server_.StartSite()); }
  // The answer is returned unchecked, so that a test can expect a refusal as well as a success.
  FetchResult Post(const std::string& title, const std::string& category) {
    return testing_support::AddPost(admin_,
                                    {.title = title, .created = "c", .body = "b", .category = category});
  }
  std::string Directory() {
    return Fetch("GET", admin_.base + "/admin/posts/all", admin_.CookieHeader()).body;
  }

  ServerProcess server_;
  Admin admin_;
};

TEST_F(OwnerPostsTest, TechnicalPostsHaveTheirOwnListing) {
  ASSERT_EQ(Post("Kernel notes", "technical").status, 200);
  ASSERT_EQ(Post("A walk", "blog").status, 200);
  // The listing is checked as a full page and as a fragment, since both must hold the same posts.
  for (const testing_support::HeaderList& headers :
       {testing_support::HeaderList{}, testing_support::HeaderList{{"HX-Request", "true"}}}) {
    const FetchResult listing = Fetch("GET", admin_.base + "/technical", headers);
    EXPECT_EQ(listing.status, 200);
    EXPECT_THAT(listing.body, HasSubstr("Kernel notes"));
    EXPECT_THAT(listing.body, Not(HasSubstr("A walk")));
  }
  // The needle leaves out the site's address, which comes before the path, and ends with the
  // closing tag so that a longer path would not match.
  EXPECT_THAT(Fetch("GET", admin_.base + "/sitemap.xml").body, HasSubstr("/technical</loc>"));
  EXPECT_THAT(Fetch("GET", admin_.base + "/feed.xml").body, HasSubstr("Kernel notes"));
}

TEST_F(OwnerPostsTest, TheDirectoryShowsEveryPostTheEditorsCategoriesFirst) {
  ASSERT_EQ(Post("Trip to Oslo", "travel").status, 200);  // stored, as any category is
  ASSERT_EQ(Post("Aardvarks", "animals").status, 200);
  ASSERT_EQ(Post("A poem", "creative").status, 200);
  ASSERT_EQ(Post("Kernel notes", "technical").status, 200);
  const std::string html = Directory();
  std::vector<std::size_t> at;
  // The expected order differs from the order of storing: travel was stored first but comes last.
  // The editor's categories lead, and the other two follow by alphabet. The angle brackets tie
  // each needle to the text of an element.
  for (const char* column : {">technical<", ">creative<", ">animals<", ">travel<"}) {
    SCOPED_TRACE(column);
    at.push_back(html.find(column));
    // A missing column must stop the test here: npos is the largest size_t, so as the last entry
    // it would still pass for sorted.
    ASSERT_NE(at.back(), std::string::npos);
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << html;
  for (const char* title : {"Trip to Oslo", "Aardvarks", "A poem", "Kernel notes"})
    EXPECT_THAT(html, HasSubstr(title));
}

TEST_F(OwnerPostsTest, APostWithoutATitleIsRefusedAndNothingIsStored) {
  // A title of blanks and tabs counts as no title, just like the empty one.
  for (const char* title : {"", "  \t "}) {
    SCOPED_TRACE(std::string("title '") + title + "'");
    const FetchResult refused = Post(title, "blog");
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, HasSubstr("Give the post a title: nothing was stored."));
  }
  // Both attempts used the category blog, so an empty result from the database shows that neither
  // left a row.
  EXPECT_TRUE(testing_support::StoredPostIds(server_.work().path() + "/sqlite.db", "blog").empty());
}

TEST_F(OwnerPostsTest, TheTimeOfCreationIsShownReadOnlyWhereItIsKept) {
  ASSERT_EQ(Post("Kept time", "blog").status, 200);
  const std::vector<std::string> ids =
      testing_support::StoredPostIds(server_.work().File("sqlite.db"), "blog");
  ASSERT_EQ(ids.size(), 1u);
  // An update leaves the creation time as it was, so its editor says so.
  const std::string editing =
      Fetch("GET", admin_.base + "/admin/posts/" + ids[0], admin_.CookieHeader()).body;
  // The needle runs on from the name to readonly, so it matches this text area and no other field.
  EXPECT_THAT(editing, HasSubstr("<textarea id=\"editor-created\" name=\"created\" readonly"));
  EXPECT_THAT(editing, HasSubstr("(kept as it was written)"));
  // A new post's time is the owner's to write.
  const std::string fresh = Fetch("GET", admin_.base + "/admin/posts", admin_.CookieHeader()).body;
  // Here style follows the name directly, in the place where readonly stands in the other editor.
  EXPECT_THAT(fresh, HasSubstr("<textarea id=\"editor-created\" name=\"created\" style="));
}

}  // namespace
