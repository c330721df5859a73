// SQLiteRepo: the content store, DocumentIO over one SQLite database plus
// the image directory (IMAGE_STORE) for the bytes of uploaded pictures.
//
// The repo refers to the pool it is given and owns one thing besides: its
// memory of the asset names (AssetNames), which FindAsset uses and
// AddAsset invalidates. The pool belongs to start-up and must outlive the
// repo. Every operation borrows a connection for one statement or one
// transaction, so the repo is safe to call from every worker at once;
// writers are ordered by SQLite's file locking and the pool's busy timeout.
//
// Errors are values. Each add, update and delete runs in a transaction of
// its own (AddImage's single insert excepted); a failed statement or a
// failed commit is rolled back and returned. Listings never end the
// process: they return the rows read and, when something failed, the error
// in Listing::err. Seed is an offline tool and ends the process (Fatal) at
// its first failure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "helpers/base/files.h"
#include "helpers/store/asset_names.h"
#include "helpers/store/card_excerpts.h"
#include "helpers/store/document_io.h"
#include "helpers/store/sqlite_pool.h"

namespace helpers {

class SQLiteRepo : public DocumentIO {
 public:
  // How the store reads the pictures it keeps and the files it seeds from:
  // regular files only, errors carrying the system's message as written
  // ("open <path>: No such file or directory").
  static constexpr ReadFileOptions kStoredFile{.reason = ReasonCase::kAsWritten, .regular_only = true};

  explicit SQLiteRepo(SqlitePool& db) : db_(db) {}

  // Creates the six tables that do not exist yet (posts, images, menu,
  // navbar, assets, admin), each statement on its own, then the index of
  // posts by category when it is missing (databases made before it existed
  // get it here); returns the first failure. A posts table of the first
  // seven columns gets the two state columns (state, publish_at), every
  // existing post published. Other existing tables are left exactly as
  // they are; a posts table without a category column gets no index.
  Error Migrate();

  // Settles the uploads that an interrupted process left in the image
  // directory: a staged file whose row has committed is moved into place,
  // every other staged file is removed. Files that a row names are never
  // touched. Returns how many it settled, or the first failure. Run at
  // start-up, before serving.
  Result<int> RecoverUploads();

  // Re-derives the search index's text of up to `batch` posts listed as
  // stale (changed past the store, or indexed before the index existed),
  // in one transaction, and takes them off the list; returns how many.
  // 0 means nothing is stale, or every listed post changed while its text
  // was made (those stay listed for the next call). SearchIndexer calls it
  // in the background.
  Result<std::size_t> RefreshSearchIndex(std::size_t batch);

  // Fills the menu, the navigation bar and the assets from two text files
  // of "first=second" lines and a directory of files. Ends the process with
  // a message at the first failure; what was stored before stays.
  void Seed(const std::string& menu, const std::string& pngs, const std::string& dir);

  Error AddAdminTableEntry(const TableData& item, const std::string& category) override;
  Error AddAsset(const std::string& name, const Bytes& data) override;
  Error AddDocument(const Document& doc) override;
  Error AddImage(std::string_view data, const std::string& title, const std::string& desc,
                 Identifier* stored_as = nullptr) override;
  Error AddMenuItem(const MenuLinkPair& item) override;
  Error AddNavbarItem(const NavBarItem& item) override;
  Error ReplaceImageData(const Identifier& id, std::string_view data) override;
  Listing<Document> AllDocuments() override;
  Error DeleteDocument(const Identifier& id) override;
  Result<AdminPage> GetAdminTables() override;
  Listing<Image> GetAllImages() override;
  Listing<Asset> GetAssets() override;
  Listing<Document> GetByCategory(const std::string& category) override;
  Listing<Document> GetPostTitles() override;
  Result<Document> GetDocument(const Identifier& id) override;
  Listing<MenuLinkPair> GetDropdownElements() override;
  Result<Image> GetImage(const Identifier& id) override;
  Listing<NavBarItem> GetNavBarLinks() override;
  Result<PageFrame> GetPageFrame() override;
  Error UpdateDocument(const Document& doc) override;
  Listing<SearchHit> SearchPosts(const SearchRequest& request) override;
  Result<Asset> FindAsset(const std::string& part) override;
  Listing<Document> GetPublicCards(const std::string& category, const ListingWindow& window) override;
  // Whether GetPublicCards remembers excerpts (the default). A server that
  // keeps nothing between requests turns it off: remembered excerpts see
  // another process's commit only once the database watch has.
  void RememberExcerpts(bool remember) { remember_excerpts_ = remember; }
  Listing<Document> GetPublicByCategory(const std::string& category, const ListingWindow& window) override;
  Result<Document> GetPublicDocument(const Identifier& id) override;
  Result<std::string> NextPublishAt() override;
  Error RemoveMenuItem(const MenuLinkPair& item) override;
  Error RemoveNavbarItem(const std::string& link) override;
  Error RemoveAdminTableEntry(const TableData& item, const std::string& category) override;

 private:
  // A transaction that writes posts, and through them the search index,
  // begins IMMEDIATE: the index's module reads its own tables when a
  // statement is first prepared on a connection, and in a deferred
  // transaction that read leaves a shared lock which SQLite will not wait
  // to upgrade (it answers "database is locked" at once, to avoid a
  // deadlock). Taking the write lock first waits with the busy timeout.
  template <typename Body>
  Error writePosts(Body&& body) {
    return db_.InTransaction(std::forward<Body>(body), "BEGIN IMMEDIATE");
  }
  // Runs one writing statement in a transaction of its own: BEGIN, the
  // statement, COMMIT; anything failing after BEGIN is rolled back.
  template <typename... Args>
  Error writeInTransaction(std::string_view sql, const Args&... args);
  // The same for a DELETE, which fails with ErrNotExists when it removed
  // no row.
  template <typename... Args>
  Error removeInTransaction(std::string_view sql, const Args&... args);

  SqlitePool& db_;
  AssetNames asset_names_;
  // The listing cards' excerpts, forgotten per post as the repo writes it.
  CardExcerpts excerpts_;
  bool remember_excerpts_ = true;  // set before serving
};

std::unique_ptr<SQLiteRepo> NewSQLiteRepo(SqlitePool& db);

template <typename... Args>
Error SQLiteRepo::writeInTransaction(std::string_view sql, const Args&... args) {
  return db_.InTransaction([&](SqlitePool::Lease& conn) { return conn.Exec(sql, args...); });
}

template <typename... Args>
Error SQLiteRepo::removeInTransaction(std::string_view sql, const Args&... args) {
  int removed = 0;
  Error failed = db_.InTransaction([&](SqlitePool::Lease& conn) {
    Error e = conn.Exec(sql, args...);
    if (!e) removed = conn.Changes();
    return e;
  });
  if (failed) return failed;
  return removed > 0 ? Error() : ErrNotExists;
}

}  // namespace helpers
