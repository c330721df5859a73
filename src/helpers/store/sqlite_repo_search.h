// The search index's side of writing a post. Internal to SQLiteRepo.
//
// SearchTextOf gives what the index keeps of a post: the title as it is
// and the body as plain text (MdToPlainText, white space made single
// spaces), both without the characters that mark matches (kMatchOpen,
// kMatchClose). IndexPostOn writes it for the post `id` on a connection the
// caller holds, inside the caller's transaction, and takes the post off
// the list of stale rows; a post that does not exist is left alone.
#pragma once

#include <string>

#include "helpers/base/error.h"
#include "helpers/records/records.h"
#include "helpers/store/sqlite_pool.h"

namespace helpers::store_search {

struct SearchText {
  std::string title;
  std::string body;
};

SearchText SearchTextOf(const std::string& title, const std::string& body);

Error IndexPostOn(SqlitePool::Lease& conn, const Identifier& id, const SearchText& text);

}  // namespace helpers::store_search
