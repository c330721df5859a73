// The posts: reading, adding, updating and deleting documents.
#include <cstdint>
#include <cstdio>

#include "helpers/markdown/markdown_excerpt.h"
#include "helpers/records/identifier.h"
#include "helpers/records/post_state.h"
#include "helpers/store/post_visibility.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_repo_rows.h"
#include "helpers/store/sqlite_repo_search.h"

namespace helpers {

using store_rows::QueryFirst;
using store_rows::QueryRows;
using store_rows::ReadDocument;
using store_rows::RowsRead;
using store_rows::Stop;
using store_rows::ToListing;

namespace {

// The columns of a post row with Body and Sample empty. Both lie in the
// row's tail, which SQLite keeps on pages of their own for a long post;
// they are never fetched, and the category comes from the index when the
// query goes through it.
constexpr std::string_view kTitleColumns = "row, id, title, created, '', category, '', state, publish_at";

// The public listing in either order, whole rows or titles; LIMIT -1 reads
// to the end. The window is chosen by row numbers alone, which the index
// posts_listing holds with the state, so the rows skipped before a deep
// page cost an index entry each; only the page's own rows are read.
const std::string& publicListingSql(bool newest_first, bool titles_only) {
  auto sql = [](std::string_view columns, std::string_view order) {
    return "SELECT " + std::string(columns) +
           " FROM posts WHERE row IN (SELECT row FROM posts WHERE category = ? AND " + PublicNowCondition() +
           " ORDER BY row" + std::string(order) + " LIMIT ? OFFSET ?) ORDER BY row" + std::string(order);
  };
  static const std::string kSql[2][2] = {{sql("*", ""), sql(kTitleColumns, "")},
                                         {sql("*", " DESC"), sql(kTitleColumns, " DESC")}};
  return kSql[newest_first ? 1 : 0][titles_only ? 1 : 0];
}

std::int64_t sqlCount(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

Result<Document> SQLiteRepo::GetDocument(const Identifier& id) {
  return QueryFirst(db_, &ReadDocument, "SELECT * FROM posts WHERE id = ?", id);
}

Listing<Document> SQLiteRepo::GetByCategory(const std::string& category) {
  return ToListing(QueryRows(db_, &ReadDocument, "SELECT * FROM posts WHERE category = ?", category));
}

Listing<Document> SQLiteRepo::GetPostTitles() {
  // The order is that of the category index, which SQLite scans instead of
  // the table (databases without the index sort instead).
  static const std::string kSql =
      "SELECT row, id, title, created, '', category, '', state, publish_at FROM posts "
      "ORDER BY category, row";
  return ToListing(QueryRows(db_, &ReadDocument, kSql));
}

Listing<Document> SQLiteRepo::GetPublicByCategory(const std::string& category, const ListingWindow& window) {
  const std::int64_t limit = window.limit == 0 ? -1 : sqlCount(window.limit);
  return ToListing(QueryRows(db_, &ReadDocument, publicListingSql(window.newest_first, window.titles_only),
                             category, limit, sqlCount(window.offset)));
}

// The titles, then the excerpts: remembered ones as they are, the others
// made from their rows' body and sample, read one row at a time on one
// connection, and remembered.
Listing<Document> SQLiteRepo::GetPublicCards(const std::string& category, const ListingWindow& window) {
  const std::uint64_t epoch = excerpts_.Epoch(db_.OutsideChanges());
  ListingWindow titles = window;
  titles.titles_only = true;
  Listing<Document> cards = GetPublicByCategory(category, titles);
  if (cards.err) return cards;
  std::unique_ptr<SqlitePool::Lease> lease;
  for (Document& card : cards.rows) {
    if (std::optional<std::string> kept =
            remember_excerpts_ ? excerpts_.Find(card.Ident.str()) : std::nullopt) {
      card.Sample = std::move(*kept);
      continue;
    }
    if (!lease) {
      Result<std::unique_ptr<SqlitePool::Lease>> acquired = db_.Acquire();
      if (!acquired.ok()) return {{}, acquired.err};
      lease = std::move(acquired.value);
    }
    Result<SqlitePool::Statement> stmt = lease->Prepare("SELECT body, sample FROM posts WHERE row = ?");
    if (!stmt.ok()) return {{}, stmt.err};
    if (Error e = stmt.value.BindAll(card.Row)) return {{}, e};
    Result<bool> row = stmt.value.Step();
    if (!row.ok()) return {{}, row.err};
    if (!row.value) continue;  // deleted meanwhile: its card shows no excerpt
    card.Sample = PlainExcerpt(stmt.value.Text(0), stmt.value.Text(1));
    if (remember_excerpts_) excerpts_.Keep(card.Ident.str(), card.Sample, epoch);
  }
  return cards;
}

Result<Document> SQLiteRepo::GetPublicDocument(const Identifier& id) {
  static const std::string kSql = "SELECT * FROM posts WHERE id = ? AND " + PublicNowCondition();
  return QueryFirst(db_, &ReadDocument, kSql, id);
}

Result<std::string> SQLiteRepo::NextPublishAt() {
  static const std::string kSql =
      "SELECT min(publish_at) FROM posts WHERE state = 'scheduled' AND publish_at > " + std::string(kSqlNow);
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db_.Acquire();
  if (!lease.ok()) return lease.err;
  Result<SqlitePool::Statement> stmt = lease.value->Prepare(kSql);
  if (!stmt.ok()) return stmt.err;
  Result<bool> row = stmt.value.Step();
  if (!row.ok()) return row.err;
  return row.value ? stmt.value.Text(0) : std::string();  // min() of no rows is NULL: ""
}

Listing<Document> SQLiteRepo::AllDocuments() {
  RowsRead<Document> read = QueryRows(db_, &ReadDocument, "SELECT * FROM posts");
  switch (read.stop) {
    case Stop::kQueryFailed:
      std::printf("There was an issue getting all posts. %s", read.err.message().c_str());
      std::fflush(stdout);
      return {{}, std::move(read.err)};
    case Stop::kBadRow:
      // The posts read before the bad row are dropped along with it.
      std::printf("There was an error getting all documents. %s", read.err.message().c_str());
      std::fflush(stdout);
      return {{}, std::move(read.err)};
    case Stop::kDone:
    case Stop::kIterationFailed: break;
  }
  return ToListing(std::move(read));
}

Error SQLiteRepo::AddDocument(const Document& doc) {
  Document stored = doc;
  if (Error e = NormalizePostState(stored)) return e;
  Result<Identifier> id = newIdentifier();
  if (!id.ok()) return id.err;
  // The search index changes with the post, in its transaction.
  const store_search::SearchText text = store_search::SearchTextOf(stored.Title, stored.Body);
  return writePosts([&](SqlitePool::Lease& conn) -> Error {
    if (Error e =
            conn.Exec("INSERT INTO posts(id, title, created, body, category, sample, state, publish_at) "
                      "VALUES (?,?,?,?,?,?,?,?)",
                      id.value, stored.Title, stored.Created, stored.Body, stored.Category,
                      stored.MakeSample(), stored.State, stored.PublishAt)) {
      return e;
    }
    return store_search::IndexPostOn(conn, id.value, text);
  });
}

Error SQLiteRepo::UpdateDocument(const Document& doc) {
  Document stored = doc;
  if (Error e = NormalizePostState(stored)) return e;
  const store_search::SearchText text = store_search::SearchTextOf(stored.Title, stored.Body);
  Error err = writePosts([&](SqlitePool::Lease& conn) -> Error {
    if (Error e = conn.Exec(
            "UPDATE posts SET title = ?, body = ?, category = ?, sample = ?, state = ?, publish_at = ? WHERE id = ?;",
            stored.Title, stored.Body, stored.Category, stored.MakeSample(), stored.State, stored.PublishAt,
            stored.Ident)) {
      return e;
    }
    return store_search::IndexPostOn(conn, stored.Ident, text);
  });
  excerpts_.Forget(stored.Ident.str());  // also after a failure: the row may have changed
  return err;
}

Error SQLiteRepo::DeleteDocument(const Identifier& id) {
  Error err =
      writePosts([&](SqlitePool::Lease& conn) { return conn.Exec("DELETE FROM posts WHERE id=?", id); });
  excerpts_.Forget(id.str());
  return err;
}

}  // namespace helpers
