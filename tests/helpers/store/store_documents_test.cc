/*
 * Exercises adding, fetching, listing, updating and deleting posts through the repository, against
 * a fresh database per test. The fixture's Add helper stores a post and reads it back from the
 * listing of its category, so the tests compare what was stored with what was given. Tests on
 * StoreTest start from a migrated database. Those on BareStoreTest start without tables, which
 * lets them reach the errors of the statements themselves and check how those are reported.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "store_fixture.h"

namespace {

using helpers::Document;
using helpers::ErrNotExists;
using helpers::Identifier;
using store_testing::BareStoreTest;
using store_testing::Post;
using store_testing::StoreTest;

class DocumentsTest : public StoreTest {
 protected:
  // Adds a post and returns it as stored (the newest one of its category).
  Document Add(Document doc) {
    helpers::Error err = repo_.AddDocument(doc);
    EXPECT_TRUE(err.ok()) << err.message();
    // AddDocument returns only an error, so the stored post, with its new identifier, is found as
    // the last row of its category. This relies on the listing being in adding order.
    auto posts = repo_.GetByCategory(doc.Category).rows;
    EXPECT_FALSE(posts.empty());
    // EXPECT_FALSE lets the function run on, and back() on an empty vector is undefined, so an
    // empty post is returned instead.
    return posts.empty() ? Document{} : posts.back();
  }
};

TEST_F(DocumentsTest, AddStoresEveryFieldUnderAFreshIdentifier) {
  // Row, Ident and Sample hold values the store must replace: the checks below want rows 1 and 2
  // rather than 99, and a sample made from the body.
  const Document given{.Row = 99,
                       .Ident = Identifier("caller-chosen"),
                       .Title = "Hello",
                       .Created = "2024-01-02",
                       .Body = "# Hi",
                       .Category = "blog",
                       .Sample = "caller sample",
                       .State = "",
                       .PublishAt = ""};
  const Document first = Add(given);
  const Document second = Add(given);

  // regex_match needs the whole text to fit, so "caller-chosen" would fail by its length and by
  // letters outside a to f.
  EXPECT_TRUE(std::regex_match(first.Ident.str(), std::regex("[0-9a-f-]{36}")));
  EXPECT_NE(first.Ident, second.Ident);
  EXPECT_EQ(first.Row, 1);
  EXPECT_EQ(second.Row, 2);
  EXPECT_EQ(first.Title, "Hello");
  EXPECT_EQ(first.Created, "2024-01-02");
  EXPECT_EQ(first.Body, "# Hi");
  EXPECT_EQ(first.Category, "blog");
  EXPECT_EQ(first.Sample, "# Hi");  // computed, not the caller's

  auto fetched = repo_.GetDocument(first.Ident);
  ASSERT_TRUE(fetched.ok()) << fetched.err.message();
  EXPECT_EQ(fetched.value.Row, first.Row);
  EXPECT_EQ(fetched.value.Title, "Hello");
}

TEST_F(DocumentsTest, EmptyTextsAreStoredAsEmptyNotNull) {
  const Document stored = Add(Post("", "blog"));
  EXPECT_EQ(stored.Title, "");
  EXPECT_EQ(stored.Created, "");
  // typeof gives "null" for a NULL column, a difference that a comparison with "" after reading
  // need not show.
  EXPECT_EQ(Query("SELECT typeof(created) FROM posts"), "text");
}

TEST_F(DocumentsTest, GetDocumentMatchesTheIdentifierExactly) {
  const Document stored = Add(Post("t", "blog"));
  std::string upper = stored.Ident.str();
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Identifier& id : {Identifier("no-such-id"), Identifier(upper), Identifier()}) {
    auto got = repo_.GetDocument(id);
    EXPECT_EQ(got.err, ErrNotExists) << id.str();
  }
}

TEST_F(DocumentsTest, GetByCategoryIsExactAndInAddingOrder) {
  for (const char* title : {"first", "second", "third"}) Add(Post(title, "blog"));
  Add(Post("other", "creative"));

  auto blog = repo_.GetByCategory("blog");
  ASSERT_TRUE(blog.err.ok());
  ASSERT_EQ(blog.rows.size(), 3u);
  EXPECT_EQ(blog.rows[0].Title, "first");
  EXPECT_EQ(blog.rows[1].Title, "second");
  EXPECT_EQ(blog.rows[2].Title, "third");
  // Case and a trailing space count, and an empty category does not mean all posts. A category
  // without posts is an empty listing, not an error.
  for (const char* category : {"Blog", "blog ", "", "nothing"}) {
    auto none = repo_.GetByCategory(category);
    EXPECT_TRUE(none.err.ok());
    EXPECT_TRUE(none.rows.empty()) << '"' << category << '"';
  }
}

TEST_F(DocumentsTest, UpdateChangesContentAndKeepsCreatedAndRow) {
  const Document stored = Add(Post("old", "blog", "b", "then"));
  Document change = stored;
  change.Title = "new";
  // 300 characters is longer than a sample may be: the check below expects the first 256 followed
  // by " ...", while a short body such as "# Hi" is its own sample.
  change.Body = std::string(300, 'x');
  change.Category = "technical";
  change.Created = "now";
  change.Row = 42;
  change.Sample = "ignored";
  ASSERT_TRUE(repo_.UpdateDocument(change).ok());

  auto got = repo_.GetDocument(stored.Ident);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.Title, "new");
  EXPECT_EQ(got.value.Body, change.Body);
  EXPECT_EQ(got.value.Category, "technical");
  EXPECT_EQ(got.value.Sample, std::string(256, 'x') + " ...");
  EXPECT_EQ(got.value.Created, "then");
  EXPECT_EQ(got.value.Row, stored.Row);
}

TEST_F(DocumentsTest, UpdateAndDeleteOfAnUnknownIdentifierChangeNothing) {
  const Document stored = Add(Post("kept", "blog"));
  Document stranger = stored;
  stranger.Ident = Identifier("no-such-id");
  stranger.Title = "changed";
  // Unlike GetDocument, which answers ErrNotExists, an update or a delete that matches no row
  // succeeds. Only the listing can show that nothing changed.
  EXPECT_TRUE(repo_.UpdateDocument(stranger).ok());
  EXPECT_TRUE(repo_.DeleteDocument(stranger.Ident).ok());
  auto all = repo_.AllDocuments();
  ASSERT_EQ(all.rows.size(), 1u);
  EXPECT_EQ(all.rows[0].Title, "kept");
}

TEST_F(DocumentsTest, DeleteRemovesOnlyThatPost) {
  const Document a = Add(Post("a", "blog"));
  const Document b = Add(Post("b", "blog"));
  ASSERT_TRUE(repo_.DeleteDocument(a.Ident).ok());
  EXPECT_EQ(repo_.GetDocument(a.Ident).err, ErrNotExists);
  EXPECT_TRUE(repo_.GetDocument(b.Ident).ok());
}

TEST_F(DocumentsTest, AllDocumentsListsEveryPostInRowOrder) {
  // AllDocuments prints its failures to standard output, so an empty table must print nothing.
  testing::internal::CaptureStdout();
  auto empty = repo_.AllDocuments();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_TRUE(empty.err.ok());

  Add(Post("1", "homepage"));
  Add(Post("2", "blog"));
  Add(Post("3", "homepage"));
  auto all = repo_.AllDocuments().rows;
  ASSERT_EQ(all.size(), 3u);
  // The categories alternate, so grouping by category would give "213" or "132" instead.
  EXPECT_EQ(all[0].Title + all[1].Title + all[2].Title, "123");
}

TEST_F(BareStoreTest, FailingListingsReportInsteadOfEndingTheProcess) {
  // No posts table at all: the query itself fails.
  testing::internal::CaptureStdout();
  auto all = repo_.AllDocuments();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "There was an issue getting all posts. no such table: posts");
  EXPECT_EQ(all.err.message(), "no such table: posts");
  auto blog = repo_.GetByCategory("blog");
  EXPECT_EQ(blog.err.message(), "no such table: posts");
  EXPECT_FALSE(repo_.GetDocument(Identifier("x")).ok());

  // A posts table with other columns: its rows cannot be read.
  Run("CREATE TABLE posts (id TEXT, category TEXT)");
  // The table has the id and category columns that the lookups filter on, so the queries run and
  // the failure comes from reading a row of 2 columns where 9 are expected.
  Run("INSERT INTO posts VALUES ('a', 'blog')");
  testing::internal::CaptureStdout();
  all = repo_.AllDocuments();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "There was an error getting all documents. expected 9 columns in the row, got 2");
  EXPECT_TRUE(all.rows.empty());
  EXPECT_FALSE(all.err.ok());
  blog = repo_.GetByCategory("blog");
  EXPECT_TRUE(blog.rows.empty());
  EXPECT_EQ(blog.err.message(), "expected 9 columns in the row, got 2");
  auto one = repo_.GetDocument(Identifier("a"));
  EXPECT_FALSE(one.ok());
  // The row was found but could not be read, and this must not look like a missing post.
  EXPECT_NE(one.err, ErrNotExists);
}

TEST_F(BareStoreTest, WritesReportTheStatementsError) {
  EXPECT_EQ(repo_.AddDocument(Post("t", "")).message(), "no such table: posts");
  EXPECT_EQ(repo_.UpdateDocument(Post("t", "")).message(), "no such table: posts");
  EXPECT_EQ(repo_.DeleteDocument(Identifier("x")).message(), "no such table: posts");
  // Nothing was left open on the pooled connection.
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_TRUE(repo_.AddDocument(Post("t", "")).ok());
}

}  // namespace
