// SearchIndexer: keeps the search index's text current in the background.
//
// A thread of its own calls SQLiteRepo::RefreshSearchIndex, one batch at a
// time, until no post is listed as stale: once when it starts (a database
// that had no index, or one changed while the server was down) and again
// whenever the pool's generation has moved since it last looked (every
// `interval`), which is how a commit by another process arrives (the
// sqlite3 shell; SqliteWatch tells the pool). Each batch is one short
// write, so requests go on being answered while a large site is indexed;
// until then a search finds the posts indexed so far.
//
// A failing refresh is logged once and tried again at the next interval.
// The repo and the pool must outlive the indexer; destroying it stops the
// thread after the batch in progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "helpers/store/sqlite_pool.h"
#include "helpers/store/sqlite_repo.h"

namespace helpers {

class SearchIndexer {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};
  static constexpr std::size_t kBatch = 64;

  SearchIndexer(SQLiteRepo& repo, SqlitePool& pool, std::chrono::milliseconds interval = kInterval);
  ~SearchIndexer();
  SearchIndexer(const SearchIndexer&) = delete;
  SearchIndexer& operator=(const SearchIndexer&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace helpers
