/*
 * Keeps rows in plain vectors and answers store operations from them. Operations pass through
 * enter, which logs the name and hands back an injected failure before any row is read or changed.
 * Reads return copies, so a caller cannot alter the store through a result. Public reads
 * additionally filter by post state against the system clock, comparing times as text.
 */
#include "support/fake_store.h"

#include <algorithm>

#include <chrono>
#include "helpers/markdown/markdown_excerpt.h"

#include "helpers/base/calendar_time.h"
#include "helpers/records/post_state.h"

namespace testing_support {

using helpers::Error;

// A failure stays in force for every later call of that operation; a second Fail for the same name
// replaces the text. The name is not checked, so a misspelt one simply has no effect.
void FakeStore::Fail(const std::string& operation, const std::string& text) {
  failures_[operation] = Error::Msg(text);
}

std::size_t FakeStore::CallCount(std::string_view operation) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), operation));
}

// Goes around enter and NormalizePostState: nothing is logged, no failure applies, and the state
// keeps its default until the test sets it. The reference points into the documents vector, so
// adding or deleting a post can invalidate it.
helpers::Document& FakeStore::AddPost(std::string id, std::string title, std::string category,
                                      std::string body) {
  helpers::Document d;
  d.Row = static_cast<std::int64_t>(documents.size()) + 1;
  d.Ident = helpers::Identifier(std::move(id));
  d.Title = std::move(title);
  d.Category = std::move(category);
  d.Body = std::move(body);
  // Copied from d.Body because the body parameter has just been moved from.
  d.Sample = d.Body;
  documents.push_back(std::move(d));
  return documents.back();
}

// The name is logged before the failure is looked up, so failed calls count in CallCount too.
Error FakeStore::enter(const char* operation) {
  calls.emplace_back(operation);
  return injectedFor(operation);
}

// A default-constructed Error means "no failure", which is why callers can test the result
// directly in an if.
Error FakeStore::injectedFor(const char* operation) const {
  auto it = failures_.find(operation);
  return it == failures_.end() ? Error() : it->second;
}

// Counts up from "fake-id-1", so tests can predict the identifiers that AddDocument gives out.
std::string FakeStore::nextIdent() { return "fake-id-" + std::to_string(++next_ident_); }

Error FakeStore::AddAdminTableEntry(const helpers::TableData& item, const std::string& category) {
  if (Error err = enter("AddAdminTableEntry")) return err;
  // Indexing creates the category's column when it is not there yet.
  tables.Tables[category].push_back(item);
  return {};
}

Error FakeStore::AddAsset(const std::string& name, const helpers::Bytes& data) {
  if (Error err = enter("AddAsset")) return err;
  assets.push_back({name, data});
  return {};
}

Error FakeStore::AddDocument(const helpers::Document& doc) {
  if (Error err = enter("AddDocument")) return err;
  helpers::Document stored = doc;
  // Normalization works on the copy and comes before an identifier is drawn, so a refused document
  // leaves both the rows and the numbering as they were. An identifier set by the caller is
  // overwritten below.
  if (Error err = helpers::NormalizePostState(stored)) return err;
  stored.Row = static_cast<std::int64_t>(documents.size()) + 1;
  stored.Ident = helpers::Identifier(nextIdent());
  stored.Sample = stored.Body;
  documents.push_back(std::move(stored));
  return {};
}

// Uploads go to stored_images and do not show up in GetAllImages or GetImage, which read images.
// The identifier out-parameter is left untouched. The saved source address is for comparing only,
// as the caller's buffer may be gone by the time a test looks.
Error FakeStore::AddImage(std::string_view data, const std::string& title, const std::string& desc,
                          helpers::Identifier*) {
  if (Error err = enter("AddImage")) return err;
  stored_images.push_back({std::string(data), title, desc, data.data()});
  return {};
}

// Only notes the request: the id is not looked up, and the rows in images stay as they are.
Error FakeStore::ReplaceImageData(const helpers::Identifier& id, std::string_view data) {
  if (Error err = enter("ReplaceImageData")) return err;
  replaced_images.emplace_back(id.str(), std::string(data));
  return {};
}

Error FakeStore::AddMenuItem(const helpers::MenuLinkPair& item) {
  if (Error err = enter("AddMenuItem")) return err;
  menu.push_back(item);
  return {};
}

Error FakeStore::AddNavbarItem(const helpers::NavBarItem& item) {
  if (Error err = enter("AddNavbarItem")) return err;
  navbar.push_back(item);
  return {};
}

helpers::Listing<helpers::Document> FakeStore::AllDocuments() {
  if (Error err = enter("AllDocuments")) return {{}, err};
  return {documents, {}};
}

Error FakeStore::DeleteDocument(const helpers::Identifier& id) {
  if (Error err = enter("DeleteDocument")) return err;
  std::erase_if(documents, [&](const helpers::Document& d) { return d.Ident == id; });
  return {};
}

helpers::Result<helpers::AdminPage> FakeStore::GetAdminTables() {
  if (Error err = enter("GetAdminTables")) return err;
  return tables;
}

helpers::Listing<helpers::Image> FakeStore::GetAllImages() {
  if (Error err = enter("GetAllImages")) return {{}, err};
  return {images, {}};
}

helpers::Listing<helpers::Asset> FakeStore::GetAssets() {
  if (Error err = enter("GetAssets")) return {{}, err};
  return {assets, {}};
}

// Returns posts in the order they were added and whatever their state, drafts included;
// GetPublicByCategory is the filtered counterpart.
helpers::Listing<helpers::Document> FakeStore::GetByCategory(const std::string& category) {
  if (Error err = enter("GetByCategory")) return {{}, err};
  helpers::Listing<helpers::Document> out;
  for (const helpers::Document& d : documents) {
    if (d.Category == category) out.rows.push_back(d);
  }
  return out;
}

helpers::Listing<helpers::Document> FakeStore::GetPostTitles() {
  if (Error err = enter("GetPostTitles")) return {{}, err};
  helpers::Listing<helpers::Document> out;
  for (const helpers::Document& d : documents) {
    // Starts from an empty document and copies five fields, so body, sample and state are absent
    // from the result even when the stored post has them.
    helpers::Document title;
    title.Row = d.Row;
    title.Ident = d.Ident;
    title.Title = d.Title;
    title.Created = d.Created;
    title.Category = d.Category;
    out.rows.push_back(std::move(title));
  }
  // The sort is stable, so posts within one category keep the order in which they were added.
  std::stable_sort(
      out.rows.begin(), out.rows.end(),
      [](const helpers::Document& a, const helpers::Document& b) { return a.Category < b.Category; });
  return out;
}

helpers::Result<helpers::Document> FakeStore::GetDocument(const helpers::Identifier& id) {
  if (Error err = enter("GetDocument")) return err;
  for (const helpers::Document& d : documents) {
    if (d.Ident == id) return d;
  }
  return helpers::ErrNotExists;
}

helpers::Listing<helpers::MenuLinkPair> FakeStore::GetDropdownElements() {
  if (Error err = enter("GetDropdownElements")) return {{}, err};
  return {menu, {}};
}

helpers::Result<helpers::Image> FakeStore::GetImage(const helpers::Identifier& id) {
  if (Error err = enter("GetImage")) return err;
  for (const helpers::Image& i : images) {
    if (i.Ident == id) return i;
  }
  return helpers::ErrNotExists;
}

helpers::Listing<helpers::NavBarItem> FakeStore::GetNavBarLinks() {
  if (Error err = enter("GetNavBarLinks")) return {{}, err};
  return {navbar, {}};
}

helpers::Result<helpers::PageFrame> FakeStore::GetPageFrame() {
  if (Error err = enter("GetPageFrame")) return err;
  // These two use injectedFor rather than enter, so the combined read leaves one entry in calls.
  if (Error err = injectedFor("GetNavBarLinks")) return err;
  if (Error err = injectedFor("GetDropdownElements")) return err;
  return helpers::PageFrame{navbar, menu};
}

helpers::Listing<helpers::SearchHit> FakeStore::SearchPosts(const helpers::SearchRequest& request) {
  // Saved before the failure check, so a test can inspect the request of a search that failed.
  searches.push_back(request);
  if (Error err = enter("SearchPosts")) return {{}, err};
  helpers::Listing<helpers::SearchHit> out;
  // With four hits, offset 3 and limit 2, only the last hit is returned. An offset past the end
  // gives no rows, and so does a limit of 0, unlike in GetPublicByCategory.
  for (std::size_t i = request.offset; i < search_hits.size() && out.rows.size() < request.limit; ++i) {
    out.rows.push_back(search_hits[i]);
  }
  return out;
}

Error FakeStore::UpdateDocument(const helpers::Document& doc) {
  if (Error err = enter("UpdateDocument")) return err;
  // The normalized copy supplies only State and PublishAt; the other fields come from doc as
  // given. A state that is refused returns before any row has changed.
  helpers::Document normal = doc;
  if (Error err = helpers::NormalizePostState(normal)) return err;
  for (helpers::Document& d : documents) {
    if (d.Ident == doc.Ident) {
      d.Title = doc.Title;
      d.Body = doc.Body;
      d.Category = doc.Category;
      d.Sample = doc.Body;
      d.State = normal.State;
      d.PublishAt = normal.PublishAt;
    }
  }
  return {};
}

namespace {

// Whole seconds in UTC, as text to be compared with PublishAt.
std::string nowText() {
  return helpers::FormatRfc3339Utc(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The times are compared as strings, which gives the right order only while PublishAt has the same
// form as nowText. A post due in this very second is already public.
bool publicNow(const helpers::Document& d, const std::string& now) {
  return d.State.empty() || d.State == "published" || (d.State == "scheduled" && d.PublishAt <= now);
}

}  // namespace

helpers::Listing<helpers::Document> FakeStore::GetPublicCards(const std::string& category,
                                                              const helpers::ListingWindow& window) {
  if (Error err = enter("GetPublicCards")) return {{}, err};
  // This is a full call of the other operation, so calls gains both names, and a failure injected
  // for GetPublicByCategory comes back here in the listing's error.
  helpers::Listing<helpers::Document> out = GetPublicByCategory(category, window);
  for (helpers::Document& d : out.rows) {
    // The excerpt is taken from the body, so it has to be made before the body is cleared.
    d.Sample = helpers::PlainExcerpt(d.Body, d.Sample);
    d.Body.clear();
  }
  return out;
}

helpers::Listing<helpers::Document> FakeStore::GetPublicByCategory(const std::string& category,
                                                                   const helpers::ListingWindow& window) {
  if (Error err = enter("GetPublicByCategory")) return {{}, err};
  const std::string now = nowText();
  std::vector<helpers::Document> all;
  for (const helpers::Document& d : documents) {
    if (d.Category == category && publicNow(d, now)) all.push_back(d);
  }
  // "Newest" means added last; the Created field is not consulted.
  if (window.newest_first) std::reverse(all.begin(), all.end());
  helpers::Listing<helpers::Document> out;
  // The window applies after filtering and reversing: with posts a, b, c, newest first, offset 1
  // and limit 1 give b. A limit of 0 means no limit.
  for (std::size_t i = window.offset; i < all.size(); ++i) {
    if (window.limit != 0 && out.rows.size() == window.limit) break;
    out.rows.push_back(all[i]);
    if (window.titles_only) out.rows.back().Body = out.rows.back().Sample = "";
  }
  return out;
}

helpers::Result<helpers::Document> FakeStore::GetPublicDocument(const helpers::Identifier& id) {
  if (Error err = enter("GetPublicDocument")) return err;
  const std::string now = nowText();
  for (const helpers::Document& d : documents) {
    // A draft or a post not yet due gives the same ErrNotExists as an unknown id.
    if (d.Ident == id && publicNow(d, now)) return d;
  }
  return helpers::ErrNotExists;
}

helpers::Result<std::string> FakeStore::NextPublishAt() {
  if (Error err = enter("NextPublishAt")) return err;
  const std::string now = nowText();
  std::string next;
  for (const helpers::Document& d : documents) {
    // Strictly later than now, the complement of the test in publicNow, so a post is never both
    // public and still awaited. The earliest such time wins, and the result is empty when nothing
    // is scheduled.
    if (d.State == "scheduled" && d.PublishAt > now && (next.empty() || d.PublishAt < next))
      next = d.PublishAt;
  }
  return next;
}

helpers::Result<helpers::Asset> FakeStore::FindAsset(const std::string& part) {
  if (Error err = enter("FindAsset")) return err;
  for (const helpers::Asset& a : assets) {
    // A substring is enough: "menu" finds "menu.png". When several names contain it, the asset
    // added first is returned.
    if (a.Name.find(part) != std::string::npos) return a;
  }
  return helpers::ErrNotExists;
}

namespace {

// Removes the rows that match; ErrNotExists when none did.
template <typename Rows, typename Match>
Error eraseMatching(Rows& rows, Match match) {
  return std::erase_if(rows, match) > 0 ? Error() : helpers::ErrNotExists;
}

// An empty wanted link matches every link, so the caller then selects by text alone.
bool linkMatches(const std::string& wanted, const std::string& link) {
  return wanted.empty() || wanted == link;
}

}  // namespace

Error FakeStore::RemoveMenuItem(const helpers::MenuLinkPair& item) {
  if (Error err = enter("RemoveMenuItem")) return err;
  // All matching rows go, not just the first: two items with the same text and different links are
  // both removed when item.MenuLink is empty.
  return eraseMatching(menu, [&](const helpers::MenuLinkPair& m) {
    return m.LinkText == item.LinkText && linkMatches(item.MenuLink, m.MenuLink);
  });
}

Error FakeStore::RemoveNavbarItem(const std::string& link) {
  if (Error err = enter("RemoveNavbarItem")) return err;
  // The link has to be equal here; an empty one is no wildcard, as it is in linkMatches.
  return eraseMatching(navbar, [&](const helpers::NavBarItem& n) { return n.Link == link; });
}

Error FakeStore::RemoveAdminTableEntry(const helpers::TableData& item, const std::string& category) {
  if (Error err = enter("RemoveAdminTableEntry")) return err;
  auto column = tables.Tables.find(category);
  if (column == tables.Tables.end()) return helpers::ErrNotExists;
  // The outcome is held in err because the column may be erased before the return. A category left
  // without rows disappears from Tables, so a later removal from it gives ErrNotExists at the
  // lookup above.
  Error err = eraseMatching(column->second, [&](const helpers::TableData& row) {
    return row.DisplayName == item.DisplayName && linkMatches(item.Link, row.Link);
  });
  if (column->second.empty()) tables.Tables.erase(column);
  return err;
}

}  // namespace testing_support
