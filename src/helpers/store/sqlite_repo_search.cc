// Searching the posts, and keeping their search index.
#include "helpers/store/sqlite_repo_search.h"

#include <cstdint>
#include <vector>

#include "helpers/markdown/markdown_excerpt.h"
#include "helpers/markdown/markdown_plain.h"
#include "helpers/store/post_visibility.h"
#include "helpers/store/search_words.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_repo_rows.h"

namespace helpers {
namespace store_search {
namespace {

// The text without the two mark characters.
std::string withoutMarks(std::string text) {
  for (const std::string_view mark : {kMatchOpen, kMatchClose}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.erase(at, mark.size());
    }
  }
  return text;
}

}  // namespace

SearchText SearchTextOf(const std::string& title, const std::string& body) {
  return {withoutMarks(title), withoutMarks(CollapseWhitespace(MdToPlainText(body)))};
}

Error IndexPostOn(SqlitePool::Lease& conn, const Identifier& id, const SearchText& text) {
  if (Error e = conn.Exec("DELETE FROM post_search WHERE rowid = (SELECT row FROM posts WHERE id = ?)", id)) {
    return e;
  }
  if (Error e =
          conn.Exec("INSERT INTO post_search(rowid, title, body) SELECT row, ?, ? FROM posts WHERE id = ?",
                    text.title, text.body, id)) {
    return e;
  }
  return conn.Exec("DELETE FROM post_search_stale WHERE row = (SELECT row FROM posts WHERE id = ?)", id);
}

}  // namespace store_search

namespace {

// Ranked by bm25 with a title's match worth four of the text's; the
// snippet is at most 32 words around the best matches.
// Followed by the rule of what the public sees and the categories.
constexpr std::string_view kSearchHead =
    "SELECT p.id, highlight(post_search, 0, ?2, ?3), p.created, p.category, "
    "snippet(post_search, 1, ?2, ?3, '\u2026', 32) "
    "FROM post_search JOIN posts AS p ON p.row = post_search.rowid "
    "WHERE post_search MATCH ?1 AND rank MATCH 'bm25(4.0, 1.0)' AND ";
constexpr std::string_view kSearchTail = ") ORDER BY rank LIMIT ?4 OFFSET ?5";
constexpr int kFirstCategoryParameter = 6;

// A stale row: the post as it is now; `row` is 0 when the post is gone.
struct StaleRow {
  std::int64_t stale = 0;
  std::int64_t row = 0;
  std::string title;
  std::string body;
};

Result<StaleRow> readStaleRow(const SqlitePool::Statement& stmt) {
  return StaleRow{stmt.Int64(0), stmt.Int64(1), stmt.Text(2), stmt.Text(3)};
}

}  // namespace

Listing<SearchHit> SQLiteRepo::SearchPosts(const SearchRequest& request) {
  const std::string match = FtsMatch(request.words);
  if (match.empty() || request.categories.empty() || request.limit == 0) return {};
  std::string sql(kSearchHead);
  sql += PublicNowCondition("p");
  sql += " AND p.category IN (";
  for (std::size_t i = 0; i < request.categories.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '?' + std::to_string(kFirstCategoryParameter + i);
  }
  sql += kSearchTail;

  Result<std::unique_ptr<SqlitePool::Lease>> lease = db_.Acquire();
  if (!lease.ok()) return {{}, lease.err};
  Result<SqlitePool::Statement> stmt = lease.value->Prepare(sql);
  if (!stmt.ok()) return {{}, stmt.err};
  SqlitePool::Statement& query = stmt.value;
  Error bound = query.BindAll(match, kMatchOpen, kMatchClose, static_cast<std::int64_t>(request.limit),
                              static_cast<std::int64_t>(request.offset));
  for (std::size_t i = 0; i < request.categories.size() && !bound; ++i) {
    bound = query.Bind(kFirstCategoryParameter + static_cast<int>(i), request.categories[i]);
  }
  if (bound) return {{}, bound};
  Listing<SearchHit> out;
  for (;;) {
    Result<bool> more = query.Step();
    if (!more.ok()) return {std::move(out.rows), more.err};
    if (!more.value) return out;
    out.rows.push_back(SearchHit{.Ident = Identifier(query.Text(0)),
                                 .Title = query.Text(1),
                                 .Created = query.Text(2),
                                 .Category = query.Text(3),
                                 .Snippet = query.Text(4)});
  }
}

Result<std::size_t> SQLiteRepo::RefreshSearchIndex(std::size_t batch) {
  store_rows::RowsRead<StaleRow> stale =
      store_rows::QueryRows(db_, &readStaleRow,
                            "SELECT s.row, p.row, p.title, p.body FROM post_search_stale AS s "
                            "LEFT JOIN posts AS p ON p.row = s.row ORDER BY s.row LIMIT ?",
                            static_cast<std::int64_t>(batch));
  if (stale.err) return stale.err;
  if (stale.rows.empty()) return std::size_t{0};
  // The plain texts are made before the write begins, so the write lock
  // is held only for the statements.
  std::vector<store_search::SearchText> texts;
  texts.reserve(stale.rows.size());
  for (const StaleRow& r : stale.rows) texts.push_back(store_search::SearchTextOf(r.title, r.body));

  std::size_t refreshed = 0;
  Error failed = writePosts([&](SqlitePool::Lease& conn) -> Error {
    for (std::size_t i = 0; i < stale.rows.size(); ++i) {
      const StaleRow& r = stale.rows[i];
      if (r.row == 0) {  // the post went and its trigger did not run
        if (Error e = conn.Exec("DELETE FROM post_search WHERE rowid = ?", r.stale)) return e;
        if (Error e = conn.Exec("DELETE FROM post_search_stale WHERE row = ?", r.stale)) return e;
        ++refreshed;
        continue;
      }
      // Only when the post is still what was read: a post changed since
      // stays listed and is taken at the next refresh.
      if (Error e =
              conn.Exec("DELETE FROM post_search_stale WHERE row = ?1 AND EXISTS "
                        "(SELECT 1 FROM posts WHERE row = ?1 AND CAST(coalesce(title, '') AS TEXT) = ?2 "
                        "AND CAST(coalesce(body, '') AS TEXT) = ?3)",
                        r.row, r.title, r.body)) {
        return e;
      }
      if (conn.Changes() == 0) continue;
      if (Error e = conn.Exec("DELETE FROM post_search WHERE rowid = ?", r.row)) return e;
      if (Error e = conn.Exec("INSERT INTO post_search(rowid, title, body) VALUES (?, ?, ?)", r.row,
                              texts[i].title, texts[i].body)) {
        return e;
      }
      ++refreshed;
    }
    return {};
  });
  if (failed) return failed;
  return refreshed;
}

}  // namespace helpers
