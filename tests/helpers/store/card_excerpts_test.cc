// Card excerpts: remembered per post, never older than the post's last
// write, forgotten wholesale by a commit of another process.
#include "helpers/store/card_excerpts.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/markdown/markdown_excerpt.h"
#include "store_fixture.h"

namespace {

using store_testing::Post;

TEST(CardExcerptsTest, KeepsWhatNoLaterWriteOrOutsideChangeMadeStale) {
  helpers::CardExcerpts memory;
  const std::uint64_t e1 = memory.Epoch(0);
  memory.Keep("a", "alpha", e1);
  memory.Keep("b", "beta", e1);
  EXPECT_EQ(memory.Find("a"), "alpha");

  memory.Forget("a");                 // a was written while a listing read
  memory.Keep("a", "old alpha", e1);  // made from what it read before: dropped
  memory.Keep("c", "gamma", e1);      // another post's: kept
  EXPECT_EQ(memory.Find("a"), std::nullopt);
  EXPECT_EQ(memory.Find("c"), "gamma");
  const std::uint64_t e2 = memory.Epoch(0);
  memory.Keep("a", "new alpha", e2);
  EXPECT_EQ(memory.Find("a"), "new alpha");

  const std::uint64_t e3 = memory.Epoch(1);  // another process committed
  EXPECT_EQ(memory.Find("b"), std::nullopt);
  memory.Keep("b", "beta from before", e2);
  EXPECT_EQ(memory.Find("b"), std::nullopt);
  memory.Keep("b", "beta", e3);
  EXPECT_EQ(memory.Find("b"), "beta");
}

class StoreCardsTest : public store_testing::StoreTest {
 protected:
  std::vector<std::string> Excerpts() {
    helpers::Listing<helpers::Document> cards = repo_.GetPublicCards("blog", {});
    EXPECT_FALSE(cards.err) << cards.err.message();
    std::vector<std::string> out;
    for (const helpers::Document& d : cards.rows) {
      EXPECT_EQ(d.Body, "");
      out.push_back(d.Sample);
    }
    return out;
  }
  std::string Expected(const helpers::Document& post) {
    helpers::Document stored = post;
    return helpers::PlainExcerpt(post.Body, stored.MakeSample());
  }
};

// What a listing shows is what the bodies say now, through every kind of
// change: the server's own writes and another process's.
TEST_F(StoreCardsTest, ExcerptsFollowEveryWrite) {
  const std::string long_body = std::string(300, 'x') + " *tail*";
  helpers::Document one = Post("one", "blog", "**First** post body.");
  helpers::Document two = Post("two", "blog", long_body);
  ASSERT_FALSE(repo_.AddDocument(one));
  ASSERT_FALSE(repo_.AddDocument(two));
  EXPECT_EQ(Excerpts(), (std::vector<std::string>{Expected(one), Expected(two)}));
  EXPECT_EQ(Excerpts(), (std::vector<std::string>{Expected(one), Expected(two)})) << "as remembered";

  helpers::Listing<helpers::Document> stored = repo_.GetPublicByCategory("blog", {});
  ASSERT_EQ(stored.rows.size(), 2u);
  helpers::Document changed = stored.rows[0];
  changed.Body = "An _edited_ body.";
  ASSERT_FALSE(repo_.UpdateDocument(changed));
  EXPECT_EQ(Excerpts(), (std::vector<std::string>{Expected(changed), Expected(two)}));

  ASSERT_FALSE(repo_.DeleteDocument(stored.rows[1].Ident));
  EXPECT_EQ(Excerpts(), (std::vector<std::string>{Expected(changed)}));

  // Another process rewrites the body; the watch tells the pool.
  ASSERT_FALSE(pool_.Exec("UPDATE posts SET body = 'Outside words.', sample = 'Outside words.'"));
  pool_.NoteOutsideChange();
  EXPECT_EQ(Excerpts(), (std::vector<std::string>{"Outside words."}));
}

}  // namespace
