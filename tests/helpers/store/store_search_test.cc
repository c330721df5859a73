/*
 * Tests full-text search over posts, from the words a reader types to ranked, marked hits.
 * FtsMatch turns the words into an FTS5 expression, SearchPosts runs it for the given categories,
 * and hits carry marks around the matched words. Writes through the store index a post's plain
 * text at once. Edits made past the store are indexed raw by triggers and listed in
 * post_search_stale, until RefreshSearchIndex or the background SearchIndexer derives them again.
 * Visibility is judged from the post's own row, not from the index.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "helpers/store/search_indexer.h"
#include "helpers/store/search_words.h"
#include "store_fixture.h"

namespace {

using helpers::kMatchClose;
using helpers::kMatchOpen;
using helpers::SearchHit;
using helpers::SearchRequest;
using store_testing::BareStoreTest;
using store_testing::Post;
using store_testing::StoreTest;
using testing::HasSubstr;
using testing::Not;

// Passed with each search here, since the request itself names the categories that may be
// searched. A post in a category outside this list is never a hit.
const std::vector<std::string> kPublic = {"blog", "creative", "technical"};

// The form a matched word takes in a hit's title or snippet, for comparing with results.
std::string Marked(const std::string& word) {
  return std::string(kMatchOpen) + word + std::string(kMatchClose);
}

class SearchTest : public StoreTest {
 protected:
  // Fails the test on an error but still returns the rows; an Error converts to true when
  // something went wrong. The default page is the first 20 hits.
  std::vector<SearchHit> Find(const std::string& words, std::size_t offset = 0, std::size_t limit = 20) {
    helpers::Listing<SearchHit> found = repo_.SearchPosts(
        SearchRequest{.words = words, .categories = kPublic, .offset = offset, .limit = limit});
    EXPECT_FALSE(found.err) << words << ": " << found.err.message();
    return found.rows;
  }
  std::vector<std::string> Titles(const std::string& words) {
    std::vector<std::string> titles;
    for (const SearchHit& hit : Find(words)) titles.push_back(hit.Title);
    return titles;
  }
  // Refreshes until nothing is stale; how many batches that took.
  int RefreshAll(std::size_t batch = 64) {
    int batches = 0;
    for (;;) {
      helpers::Result<std::size_t> done = repo_.RefreshSearchIndex(batch);
      EXPECT_TRUE(done.ok()) << done.err.message();
      // An error has to end the loop too, or a lasting failure would keep it running forever. The
      // closing call that finds nothing is not counted, so one stale row gives 1.
      if (!done.ok() || done.value == 0) return batches;
      ++batches;
    }
  }
};

TEST(FtsMatch, QuotesEveryWordAndDropsPunctuation) {
  const struct {
    const char* words;
    const char* match;
  } cases[] = {
      {"garden", "\"garden\" *"},
      {"  Garden   stone ", "\"Garden\" \"stone\" *"},
      {"ab", "\"ab\""},  // too short to be a prefix
      {"\"", ""},
      {"* - && ()", ""},
      {"a AND b", "\"a\" \"AND\" \"b\""},
      {"title:x NEAR(a b)", "\"title:x\" \"NEAR(a\" \"b)\""},
      {"say \"hi\" now", "\"say\" \"\"\"hi\"\"\" \"now\" *"},
      {"tab\tnew\nline\x01nul", "\"tab\" \"new\" \"line\" \"nul\" *"},
      {"cr\xC3\xA8me", "\"cr\xC3\xA8me\" *"},
      {"\xC3\xA9\xC3\xA9", "\"\xC3\xA9\xC3\xA9\""},  // two characters, four bytes
      {"", ""},
  };
  // Quoting makes FTS5 take each word as text, so AND or NEAR(a lose their special meaning, and a
  // quote inside a word is doubled. Words without a letter or digit vanish, and control characters
  // separate words. Only the last word may match as a prefix, and only from three characters up:
  // "now" gets the star, "ab" does not. Characters are counted, not bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::FtsMatch(c.words), c.match) << c.words;
  }
}

TEST_F(SearchTest, FindsWordsOfTitleAndTextWhateverTheirCaseAndAccents) {
  ASSERT_FALSE(repo_.AddDocument(Post("Crème brûlée", "blog", "A dessert from **France**.")));
  ASSERT_FALSE(repo_.AddDocument(Post("Stones", "creative", "The river _garden_ in winter.")));
  ASSERT_FALSE(repo_.AddDocument(Post("Notes", "technical", "Running `sqlite` at home.")));
  const struct {
    const char* words;
    std::vector<std::string> titles;
  } cases[] = {
      {"creme brulee", {"Crème brûlée"}},
      {"FRANCE", {"Crème brûlée"}},
      {"garden winter", {"Stones"}},
      {"garden france", {}},  // every word must match
      {"gard", {"Stones"}},   // the last word as a prefix
      {"sqlite", {"Notes"}},
      {"dessert", {"Crème brûlée"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> titles;
    for (const SearchHit& hit : Find(c.words)) titles.push_back(hit.Title);
    // A hit's title holds marks only where the title itself matched: "creme brulee" marks it,
    // "dessert" matches in the body and does not. Removing them lets both cases expect the same
    // plain title.
    for (std::string& t : titles) {
      for (const std::string_view mark : {kMatchOpen, kMatchClose}) {
        // Searches again from the start after each removal, so a title with several matched words
        // loses all of its marks.
        for (std::size_t at; (at = t.find(mark)) != std::string::npos;) t.erase(at, mark.size());
      }
    }
    EXPECT_EQ(titles, c.titles) << c.words;
  }
}

TEST_F(SearchTest, IndexesThePlainTextNotTheMarkdown) {
  // The body puts one word in a link's address and one between tags. The index keeps link text and
  // the words between tags, but neither the address nor the tag names.
  ASSERT_FALSE(repo_.AddDocument(
      Post("Links", "blog", "See [my garden](https://example.org/hiddenword) and <span>tagword</span>.")));
  EXPECT_EQ(Find("garden").size(), 1u);
  EXPECT_TRUE(Find("hiddenword").empty());  // a link's address is not text
  EXPECT_TRUE(Find("span").empty());        // nor is markup
  EXPECT_EQ(Find("tagword").size(), 1u);
  EXPECT_EQ(Count("post_search_stale"), 0);  // the store's own write leaves nothing to redo
}

TEST_F(SearchTest, OnlyPostsOfTheRequestedCategories) {
  // Homepage and configuration are not among the requested categories, and "Blog" differs from
  // "blog" only in case. Categories are compared exactly, so one post of the four is found.
  for (const char* category : {"blog", "homepage", "configuration", "Blog"}) {
    ASSERT_FALSE(repo_.AddDocument(Post(std::string("Lantern ") + category, category, "lantern")));
  }
  const std::vector<SearchHit> hits = Find("lantern");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Category, "blog");
}

TEST_F(SearchTest, OnlyPostsThePublicMaySeeNow) {
  const struct {
    const char* state;
    const char* publish_at;
    bool found;
  } cases[] = {
      {"", "", true},
      {"published", "", true},
      {"draft", "", false},
      {"scheduled", "2000-01-01T00:00:00Z", true},
      {"scheduled", "2999-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    // The state and time go into the title so that a hit tells which case it came from. Only the
    // word Walnut gets marks, so the rest of the title can still be searched below.
    helpers::Document post = Post(std::string("Walnut ") + c.state + c.publish_at, "blog", "walnut");
    post.State = c.state;
    post.PublishAt = c.publish_at;
    ASSERT_FALSE(repo_.AddDocument(post)) << c.state;
  }
  std::vector<std::string> found;
  for (const SearchHit& hit : Find("walnut")) found.push_back(hit.Title);
  // Three of five: the two published posts, one of them by an empty state, and the scheduled one
  // whose time has passed.
  EXPECT_EQ(found.size(), 3u);
  for (const std::string& title : found) {
    EXPECT_THAT(title, Not(HasSubstr("draft")));
    EXPECT_THAT(title, Not(HasSubstr("2999")));
  }
}

TEST_F(SearchTest, RanksTitleMatchesFirstAndPages) {
  // Added before the "Lamp" post, so that row order alone would put the wrong post first.
  ASSERT_FALSE(repo_.AddDocument(Post("Other", "blog", "a note about a lamp")));
  ASSERT_FALSE(repo_.AddDocument(Post("Lamp", "blog", "a note")));
  for (int i = 0; i < 23; ++i) {
    ASSERT_FALSE(repo_.AddDocument(Post("Filler " + std::to_string(i), "blog", "a note about a lamp")));
  }
  // There are 1 + 1 + 23 = 25 matching posts. Pages of 20 therefore hold 20, then 5, then none,
  // and an offset past the end is not an error.
  const std::vector<SearchHit> first = Find("lamp", 0, 20);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0].Title, Marked("Lamp"));
  EXPECT_EQ(Find("lamp", 20, 20).size(), 5u);
  EXPECT_TRUE(Find("lamp", 40, 20).empty());
}

TEST_F(SearchTest, SnippetsMarkTheMatchesAndOnlyThem) {
  // The body holds the mark characters itself: they are not indexed.
  const std::string body = "Before " + std::string(kMatchOpen) + "fake" + std::string(kMatchClose) +
                           " the <script>alert(1)</script> lantern after.";
  ASSERT_FALSE(repo_.AddDocument(Post("A \"title\"", "blog", body, "2024-01-02 10:00:00")));
  // The word is only in the body, so the title comes back unmarked, and its quotes are returned as
  // they were stored, not escaped for HTML.
  const std::vector<SearchHit> hits = Find("lantern");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_THAT(hits[0].Snippet, HasSubstr(Marked("lantern")));
  // The mark characters and the script tag of the body are gone from the snippet. Any mark in a
  // snippet thus comes from a real match, and a post cannot fake one.
  EXPECT_THAT(hits[0].Snippet, HasSubstr("Before fake the"));
  EXPECT_EQ(hits[0].Title, "A \"title\"");
  EXPECT_EQ(hits[0].Created, "2024-01-02 10:00:00");
  EXPECT_FALSE(hits[0].Ident.empty());
}

TEST_F(SearchTest, SyntaxTypedByTheReaderIsNeverAnError) {
  ASSERT_FALSE(repo_.AddDocument(Post("And or not", "blog", "cats AND dogs; title: near")));
  const std::string long_words(10 * 1024, 'x');
  // Covers FTS5 operators, column filters, unbalanced quotes and brackets, control bytes, one word
  // of 10 KiB and broken UTF-8. The string with a zero byte needs its length of 3 given, because a
  // plain literal would end at that byte.
  for (const std::string& words : std::vector<std::string>{
           "\"",       "\"\"", "AND",    "OR",           "NOT",        "*",
           "-",        "^x",   "a AND",  "NEAR(a b)",    "title:cats", "{title}: x",
           "(",        ")",    "cats\"", "\x01\x02\x7f", long_words,   std::string("a\0b", 3),
           "\xff\xfe", "\xC3"}) {
    helpers::Listing<SearchHit> found =
        repo_.SearchPosts(SearchRequest{.words = words, .categories = kPublic, .offset = 0, .limit = 20});
    EXPECT_FALSE(found.err) << words << ": " << found.err.message();
  }
  EXPECT_EQ(Find("AND").size(), 1u);  // a word like any other
}

TEST_F(SearchTest, UpdateAndDeleteKeepTheIndexInStep) {
  ASSERT_FALSE(repo_.AddDocument(Post("First", "blog", "old words here")));
  std::vector<helpers::Document> posts = repo_.GetByCategory("blog").rows;
  ASSERT_EQ(posts.size(), 1u);
  helpers::Document post = posts[0];
  // The document read back keeps its Ident, so the update reaches the same row with only the body
  // changed.
  post.Body = "new words here";
  ASSERT_FALSE(repo_.UpdateDocument(post));
  EXPECT_TRUE(Find("old").empty());
  EXPECT_EQ(Find("new").size(), 1u);
  ASSERT_FALSE(repo_.DeleteDocument(post.Ident));
  EXPECT_TRUE(Find("new").empty());
  // The delete has to clear the index as well, not just hide the post from searches.
  EXPECT_EQ(Count("post_search"), 0);
  EXPECT_EQ(Count("post_search_stale"), 0);
}

// What the sqlite3 shell does: plain statements past the store. The
// triggers index the raw text at once and list the row; the refresh
// replaces it with the plain text.
TEST_F(SearchTest, OutsideEditsAreCaughtAndRederived) {
  // Exec writes straight to the table, so only the triggers can tell the index about the row.
  ASSERT_FALSE(
      pool_.Exec("INSERT INTO posts(id, title, created, body, category, sample) VALUES "
                 "('outside-1', 'Shell', '', 'a [walnut](https://example.org/urlword)', 'blog', '')"));
  EXPECT_EQ(Find("walnut").size(), 1u);
  EXPECT_EQ(Find("urlword").size(), 1u);  // raw until re-derived
  EXPECT_EQ(Count("post_search_stale"), 1);
  EXPECT_EQ(RefreshAll(), 1);
  EXPECT_EQ(Find("walnut").size(), 1u);
  EXPECT_TRUE(Find("urlword").empty());

  ASSERT_FALSE(pool_.Exec("UPDATE posts SET body = 'chestnut' WHERE id = 'outside-1'"));
  // The old text is out of the index at once; no refresh has run since the update.
  EXPECT_TRUE(Find("walnut").empty());
  EXPECT_EQ(Find("chestnut").size(), 1u);
  ASSERT_FALSE(pool_.Exec("UPDATE posts SET category = 'homepage' WHERE id = 'outside-1'"));
  EXPECT_TRUE(Find("chestnut").empty());  // visibility is read from the post itself
  ASSERT_FALSE(pool_.Exec("DELETE FROM posts WHERE id = 'outside-1'"));
  EXPECT_EQ(Count("post_search"), 0);
  // No refresh ran after the last edits, so the delete itself must also remove the row from the
  // stale list.
  EXPECT_EQ(Count("post_search_stale"), 0);
}

// A database made before the index existed: migrating lists every post,
// and the refresh indexes them in batches.
TEST_F(BareStoreTest, OldDatabaseIsIndexedAfterMigrating) {
  Run("CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
      "title TEXT NOT NULL, created TEXT NOT NULL, body TEXT NOT NULL, category TEXT NOT NULL, "
      "sample TEXT NOT NULL)");
  for (int i = 0; i < 5; ++i) {
    Run("INSERT INTO posts(id, title, created, body, category, sample) VALUES ('old-" + std::to_string(i) +
        "', 'Old', '', '*heron* " + std::to_string(i) + "', 'blog', '')");
  }
  ASSERT_FALSE(repo_.Migrate());
  EXPECT_EQ(Count("post_search_stale"), 5);
  ASSERT_FALSE(repo_.Migrate());  // again: nothing listed twice, nothing lost
  EXPECT_EQ(Count("post_search_stale"), 5);
  // Until the refresh has run, the older posts are simply not found; the search works and returns
  // no rows.
  helpers::Listing<SearchHit> before =
      repo_.SearchPosts(SearchRequest{.words = "heron", .categories = kPublic, .offset = 0, .limit = 20});
  EXPECT_TRUE(before.rows.empty());
  // Five listed posts in batches of two are done as 2, 2 and 1. The result is the number of rows
  // handled, and the 0 of the call after the loop tells a caller that nothing is left.
  for (int batch = 0; batch < 3; ++batch) {
    helpers::Result<std::size_t> done = repo_.RefreshSearchIndex(2);
    ASSERT_TRUE(done.ok()) << done.err.message();
    EXPECT_EQ(done.value, batch < 2 ? 2u : 1u);
  }
  EXPECT_EQ(repo_.RefreshSearchIndex(2).value, 0u);
  helpers::Listing<SearchHit> after =
      repo_.SearchPosts(SearchRequest{.words = "heron", .categories = kPublic, .offset = 0, .limit = 20});
  EXPECT_EQ(after.rows.size(), 5u);
}

TEST_F(BareStoreTest, PostsTableOfOtherColumnsStillMigrates) {
  Run("CREATE TABLE posts (row INTEGER PRIMARY KEY, something TEXT)");
  Run("INSERT INTO posts(something) VALUES ('x')");
  ASSERT_FALSE(repo_.Migrate());
  // Without the expected columns there is no title or body to index, so Migrate sets up no
  // triggers and lists no rows as stale.
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), "0");
  EXPECT_EQ(Count("post_search_stale"), 0);
}

TEST_F(SearchTest, IndexerCatchesUpInTheBackground) {
  ASSERT_FALSE(
      pool_.Exec("INSERT INTO posts(id, title, created, body, category, sample) VALUES "
                 "('outside-2', 'Shell', '', '[acorn](https://example.org/addressword)', 'blog', '')"));
  // Started after the outside insert, so a stale row is already waiting. As a local it is
  // destroyed at the end of the test, before the fixture's repo_ and pool_ that it was given.
  helpers::SearchIndexer indexer(repo_, pool_, std::chrono::milliseconds(10));
  // Bounded wait: the indexer looks every 10 ms; a loaded machine gets 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Count("post_search_stale") != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Count("post_search_stale"), 0);
  // An empty stale list alone could mean the row was just struck off. The address no longer being
  // found shows that the plain text really replaced the raw one.
  EXPECT_TRUE(Find("addressword").empty());
  EXPECT_EQ(Find("acorn").size(), 1u);
}

}  // namespace
