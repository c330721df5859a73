// Reading posts without their bodies: the directory's titles and the
// sitemap's public titles.
#include <string>
#include <vector>

#include "helpers/records/post_state.h"
#include "store_fixture.h"

namespace {

using store_testing::Post;

class StoreTitlesTest : public store_testing::StoreTest {
 protected:
  // An empty state leaves the post published. The fixed creation date lets a test check that
  // titles-only reads still fill in Created.
  void Add(std::string title, std::string category, std::string state = "") {
    helpers::Document doc = Post(std::move(title), std::move(category), "a long body " + title, "2024-01-01");
    doc.State = std::move(state);
    ASSERT_FALSE(repo_.AddDocument(doc));
  }

  // Joining category and title lets one comparison check both the grouping and the order within a
  // category.
  static std::vector<std::string> Titles(const std::vector<helpers::Document>& rows) {
    std::vector<std::string> out;
    for (const helpers::Document& d : rows) out.push_back(d.Category + ":" + d.Title);
    return out;
  }
};

TEST_F(StoreTitlesTest, TitlesOfEveryPostByCategoryThenRowWithoutBodies) {
  // The categories are mixed on purpose: zines is added second but must come last, and the blog
  // posts keep their row order. The draft b2 is expected too, as these titles are not limited to
  // public posts.
  Add("b1", "blog");
  Add("z1", "zines");
  Add("b2", "blog", std::string(helpers::kDraft));
  Add("c1", "creative");
  Add("b3", "blog");
  const helpers::Listing<helpers::Document> titles = repo_.GetPostTitles();
  ASSERT_FALSE(titles.err) << titles.err.message();
  EXPECT_EQ(Titles(titles.rows),
            (std::vector<std::string>{"blog:b1", "blog:b2", "blog:b3", "creative:c1", "zines:z1"}));
  for (const helpers::Document& d : titles.rows) {
    SCOPED_TRACE(d.Title);
    EXPECT_EQ(d.Body, "");
    EXPECT_EQ(d.Sample, "");
    EXPECT_EQ(d.Created, "2024-01-01");
    EXPECT_FALSE(d.Ident.str().empty());
    EXPECT_GT(d.Row, 0);
  }
}

TEST_F(StoreTitlesTest, PublicTitlesAreThePublicRowsWithoutBodies) {
  // Post p3 is a draft, which leaves p1, p2, p4 and p5 public. The newest two are then p5 and p4,
  // and offset 1 with limit 1 gives p4.
  for (int i = 1; i <= 5; ++i)
    Add("p" + std::to_string(i), "blog", i == 3 ? std::string(helpers::kDraft) : "");
  const struct {
    const char* what;
    helpers::ListingWindow window;
  } cases[] = {
      {"all, oldest first", {}},
      {"newest two", {.newest_first = true, .limit = 2}},
      {"one after the newest", {.newest_first = true, .limit = 1, .offset = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    helpers::ListingWindow titles_only = c.window;
    // Both reads use the same window, so titles_only may change which fields are filled but never
    // which rows come back or their order.
    titles_only.titles_only = true;
    const helpers::Listing<helpers::Document> full = repo_.GetPublicByCategory("blog", c.window);
    const helpers::Listing<helpers::Document> titles = repo_.GetPublicByCategory("blog", titles_only);
    ASSERT_FALSE(full.err);
    ASSERT_FALSE(titles.err);
    // Stops the test on a difference, since the loop below uses one index for both lists.
    ASSERT_EQ(Titles(titles.rows), Titles(full.rows));
    for (std::size_t i = 0; i < titles.rows.size(); ++i) {
      // The full read must have a body, or an empty one in the other list would prove nothing.
      EXPECT_FALSE(full.rows[i].Body.empty());
      EXPECT_EQ(titles.rows[i].Body, "");
      EXPECT_EQ(titles.rows[i].Sample, "");
      EXPECT_EQ(titles.rows[i].Ident, full.rows[i].Ident);
      EXPECT_EQ(titles.rows[i].Row, full.rows[i].Row);
    }
  }
}

}  // namespace
