// The posts: reading, adding, updating and deleting documents.
#include <cstdio>

#include "helpers/records/identifier.h"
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

Result<Document> SQLiteRepo::GetDocument(const Identifier& id) {
  return QueryFirst(db_, &ReadDocument, "SELECT * FROM posts WHERE id = ?", id);
}

Listing<Document> SQLiteRepo::GetByCategory(const std::string& category) {
  return ToListing(QueryRows(db_, &ReadDocument, "SELECT * FROM posts WHERE category = ?", category));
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
  Result<Identifier> id = newIdentifier();
  if (!id.ok()) return id.err;
  // The search index changes with the post, in its transaction.
  const store_search::SearchText text = store_search::SearchTextOf(doc.Title, doc.Body);
  return writePosts([&](SqlitePool::Lease& conn) -> Error {
    if (Error e =
            conn.Exec("INSERT INTO posts(id, title, created, body, category, sample) VALUES (?,?,?,?,?,?)",
                      id.value, doc.Title, doc.Created, doc.Body, doc.Category, doc.MakeSample())) {
      return e;
    }
    return store_search::IndexPostOn(conn, id.value, text);
  });
}

Error SQLiteRepo::UpdateDocument(const Document& doc) {
  const store_search::SearchText text = store_search::SearchTextOf(doc.Title, doc.Body);
  return writePosts([&](SqlitePool::Lease& conn) -> Error {
    if (Error e = conn.Exec("UPDATE posts SET title = ?, body = ?, category = ?, sample = ? WHERE id = ?;",
                            doc.Title, doc.Body, doc.Category, doc.MakeSample(), doc.Ident)) {
      return e;
    }
    return store_search::IndexPostOn(conn, doc.Ident, text);
  });
}

Error SQLiteRepo::DeleteDocument(const Identifier& id) {
  return writePosts([&](SqlitePool::Lease& conn) { return conn.Exec("DELETE FROM posts WHERE id=?", id); });
}

}  // namespace helpers
