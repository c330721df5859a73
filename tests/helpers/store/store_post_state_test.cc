// Post states in the store: what is stored, what the public reads see, the
// migration of databases made before states, and the next due time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/store/post_visibility.h"
#include "store_fixture.h"

namespace {

using store_testing::BareStoreTest;
using store_testing::Post;
using store_testing::StoreTest;

// Both times lie far from any real clock, so a post scheduled at kPast counts as due and one at
// kFuture does not, whenever the tests run.
constexpr const char* kPast = "2001-02-03T04:05:06Z";
constexpr const char* kFuture = "2999-01-01T00:00:00Z";

// The state and time go in unchecked, so the same helper builds valid posts and the malformed ones
// the store must refuse. An empty state is passed on as empty, which leaves the choice of the
// stored state to the store.
helpers::Document stated(std::string title, std::string state, std::string publish_at = "") {
  helpers::Document doc = Post(std::move(title), "blog", "body of " + title);
  doc.State = std::move(state);
  doc.PublishAt = std::move(publish_at);
  return doc;
}

// A failed listing is recorded but does not stop the test; its rows are still returned. Row order
// is kept, so comparing with a vector also checks the order.
std::vector<std::string> titles(const helpers::Listing<helpers::Document>& listing) {
  EXPECT_TRUE(listing.err.ok()) << listing.err.message();
  std::vector<std::string> out;
  for (const helpers::Document& d : listing.rows) out.push_back(d.Title);
  return out;
}

class PostStateStoreTest : public StoreTest {
 protected:
  // Reads the table directly, so it also finds posts that the public reads hide. The title is
  // pasted into the SQL text: it must hold no single quote and should belong to one post only.
  helpers::Identifier IdOf(const std::string& title) {
    return helpers::Identifier(Query("SELECT id FROM posts WHERE title = '" + title + "'"));
  }
  // ASSERT_TRUE needs a void function and returns only from this one, so a test goes on after a
  // failed Add with the failure recorded.
  void Add(const helpers::Document& doc) {
    helpers::Error err = repo_.AddDocument(doc);
    ASSERT_TRUE(err.ok()) << err.message();
  }
};

TEST_F(PostStateStoreTest, StoresTheStateInItsStoredShape) {
  Add(stated("plain", ""));
  // A draft does not keep a publish time: kFuture goes in, but the row reads back as "draft@" with
  // nothing after the sign.
  Add(stated("hidden", "draft", kFuture));
  // 02:00 at two hours ahead of UTC is 00:00 UTC, so the stored text becomes 2999-01-01T00:00:00Z,
  // equal to kFuture.
  Add(stated("later", "scheduled", "2999-01-01T02:00:00+02:00"));
  EXPECT_EQ(Query("SELECT group_concat(title || '=' || state || '@' || publish_at, ' ') FROM posts"),
            "plain=published@ hidden=draft@ later=scheduled@2999-01-01T00:00:00Z");
  helpers::Result<helpers::Document> read = repo_.GetDocument(IdOf("later"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value.State, "scheduled");
  EXPECT_EQ(read.value.PublishAt, kFuture);
}

TEST_F(PostStateStoreTest, RefusesABadStateAndStoresNothing) {
  Add(stated("kept", "draft"));
  const helpers::Identifier kept = IdOf("kept");
  // The three ways to be refused: an unknown state, a scheduled post without a time, and one whose
  // time cannot be read. Each is tried both as a new post and as an update.
  for (const helpers::Document& bad :
       {stated("x", "secret"), stated("x", "scheduled"), stated("x", "scheduled", "next week")}) {
    EXPECT_FALSE(repo_.AddDocument(bad).ok()) << bad.State << " " << bad.PublishAt;
    helpers::Document update = bad;
    // The update aims at a post that exists, so a missing row cannot be the cause of the refusal.
    update.Ident = kept;
    EXPECT_FALSE(repo_.UpdateDocument(update).ok()) << bad.State << " " << bad.PublishAt;
  }
  // Still one row, with its first title and state: neither a refused add nor a refused update left
  // anything behind.
  EXPECT_EQ(Count("posts"), 1);
  EXPECT_EQ(Query("SELECT title || '=' || state FROM posts"), "kept=draft");
}

TEST_F(PostStateStoreTest, AnUpdateThatSaysNothingPublishes) {
  Add(stated("post", "draft"));
  // An empty state in an update does not mean "keep the old one". A caller that wants a draft to
  // stay a draft must send its state along.
  helpers::Document update = stated("post", "");
  update.Ident = IdOf("post");
  ASSERT_TRUE(repo_.UpdateDocument(update).ok());
  EXPECT_EQ(Query("SELECT state FROM posts"), "published");
}

TEST_F(PostStateStoreTest, PublicReadsSeeOnlyWhatIsPublicNow) {
  Add(stated("published", "published"));
  Add(stated("draft", "draft"));
  Add(stated("due", "scheduled", kPast));
  Add(stated("not yet", "scheduled", kFuture));
  Add(stated("also published", ""));
  // The default window gives the whole listing, oldest first, so the expected titles stand in the
  // order they were added.
  EXPECT_EQ(titles(repo_.GetPublicByCategory("blog", {})),
            (std::vector<std::string>{"published", "due", "also published"}));
  EXPECT_EQ(titles(repo_.GetByCategory("blog")).size(), 5u);  // the directory sees every post

  struct Case {
    const char* title;
    bool visible;
  };
  // The single read must agree with the listing above about which posts are visible, since each
  // can be reached without the other.
  for (const Case& c :
       {Case{"published", true}, Case{"draft", false}, Case{"due", true}, Case{"not yet", false}}) {
    helpers::Result<helpers::Document> doc = repo_.GetPublicDocument(IdOf(c.title));
    if (c.visible) {
      EXPECT_TRUE(doc.ok()) << c.title << ": " << doc.err.message();
    } else {
      EXPECT_EQ(doc.err, helpers::ErrNotExists) << c.title;  // as if it did not exist
    }
    EXPECT_TRUE(repo_.GetDocument(IdOf(c.title)).ok()) << c.title;  // the editor opens all
  }
}

TEST_F(PostStateStoreTest, ListingWindowsPageInEitherOrder) {
  for (const char* title : {"a", "b", "c", "d", "e"}) Add(stated(title, ""));
  // The draft is the newest row. Newest first with a limit of 2 still has to give "e" and "d",
  // which holds only if hidden posts are dropped before the limit counts.
  Add(stated("hidden", "draft"));
  struct Case {
    // A limit of 0 means no limit, and the offset counts in the chosen order: newest first with
    // offset 3 skips e, d and c and leaves b and a. An offset past the five posts gives an empty
    // listing, not an error.
    helpers::ListingWindow window;
    std::vector<std::string> want;
  };
  // clang-format off
  const Case cases[] = {
      {{.newest_first = false, .limit = 2, .offset = 0}, {"a", "b"}},
      {{.newest_first = false, .limit = 2, .offset = 4}, {"e"}},
      {{.newest_first = false, .limit = 2, .offset = 6}, {}},
      {{.newest_first = true,  .limit = 2, .offset = 0}, {"e", "d"}},
      {{.newest_first = true,  .limit = 0, .offset = 3}, {"b", "a"}},
      {{.newest_first = false, .limit = 0, .offset = 0}, {"a", "b", "c", "d", "e"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(titles(repo_.GetPublicByCategory("blog", c.window)), c.want)
        << c.window.newest_first << " " << c.window.limit << " " << c.window.offset;
  }
}

TEST_F(PostStateStoreTest, NextPublishAtIsTheEarliestTimeToCome) {
  // With nothing scheduled the call succeeds with an empty string, so callers must test for that
  // before reading the value as a time.
  helpers::Result<std::string> none = repo_.NextPublishAt();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value, "");
  // The due post has the smallest time and must be passed over. "latest" is added before
  // "earliest", so row order cannot give the right answer by chance.
  Add(stated("due", "scheduled", kPast));
  Add(stated("latest", "scheduled", "2999-06-01T00:00:00Z"));
  Add(stated("earliest", "scheduled", kFuture));
  Add(stated("draft", "draft"));
  helpers::Result<std::string> next = repo_.NextPublishAt();
  ASSERT_TRUE(next.ok()) << next.err.message();
  EXPECT_EQ(next.value, kFuture);
}

TEST_F(PostStateStoreTest, TheConditionQualifiesItsColumns) {
  Add(stated("due", "scheduled", kPast));
  Add(stated("draft", "draft"));
  // The table is known here only by its alias p, and SQLite refuses the name posts once an alias
  // is given. The condition must therefore use the qualifier it was handed.
  EXPECT_EQ(Query("SELECT group_concat(p.title) FROM posts p WHERE " + helpers::PublicNowCondition("p")),
            "due");
}

// The posts table as databases were made before states.
constexpr const char* kStatelessPosts =
    "CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
    "title TEXT NOT NULL, created TEXT NOT NULL, body TEXT NOT NULL, category TEXT NOT NULL, "
    "sample TEXT NOT NULL)";

TEST_F(BareStoreTest, MigrateGivesOlderPostsTheStateColumnsAllPublished) {
  Run(kStatelessPosts);
  Run("INSERT INTO posts(id, title, created, body, category, sample) VALUES ('old', 'Old', '', 'b', 'blog', 'b')");
  ASSERT_TRUE(repo_.Migrate().ok());
  // The two new columns come after the existing ones, so the positions of the older columns do not
  // move.
  EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM pragma_table_info('posts')"),
            "row,id,title,created,body,category,sample,state,publish_at");
  // Rows that existed before the migration become published with no time, which keeps them visible
  // to public reads.
  EXPECT_EQ(Query("SELECT state || '@' || publish_at FROM posts"), "published@");
  EXPECT_EQ(titles(repo_.GetPublicByCategory("blog", {})), (std::vector<std::string>{"Old"}));
  // Once migrated, migrating again changes nothing.
  const std::string schema = Query("SELECT group_concat(sql, ';') FROM sqlite_schema");
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(sql, ';') FROM sqlite_schema"), schema);
}

TEST_F(BareStoreTest, MigrateLeavesAPostsTableOfOtherColumnsAlone) {
  // The table shares only its name and two columns with the expected one. Migrate has to succeed
  // and add no state columns to it.
  Run("CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, words TEXT)");
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM pragma_table_info('posts')"), "row,id,words");
}

}  // namespace
