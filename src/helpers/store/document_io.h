// DocumentIO: the store interface through which handlers reach the content.
//
// Implementations must be safe to call from every request worker at once.
// List operations return fresh lists owned by the caller; an empty list means
// no rows. They never end the process: a failure is reported in the
// Listing's `err`, beside the rows read before it, so the handler can answer
// 500.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"
#include "helpers/records/records.h"

namespace helpers {

// A listing: the rows read, and the error that stopped the listing, if any.
template <typename T>
struct Listing {
  std::vector<T> rows;
  Error err;
};

// A search of the posts by their words. `words` is what the reader typed:
// every word must occur in the post's title or text (letter case and
// diacritics aside), the last one also as the start of a longer word; no
// search syntax is read from it. Only posts of `categories` are found.
struct SearchRequest {
  std::string words;
  std::vector<std::string> categories;
  std::size_t offset = 0;
  std::size_t limit = 20;
};

// The marks around each matched word in a SearchHit's Title and Snippet:
// two characters of Unicode's private use area (U+E000, U+E001), which the
// store keeps out of the indexed text, so every mark is one it made.
inline constexpr std::string_view kMatchOpen = "\xEE\x80\x80";
inline constexpr std::string_view kMatchClose = "\xEE\x80\x81";

// A post that a search found, best first. Title and Snippet are plain text
// with the matches marked; Snippet is a few dozen words of the post's text
// around its matches.
struct SearchHit {
  Identifier Ident;
  std::string Title;
  std::string Created;
  std::string Category;
  std::string Snippet;
};

// What every full page shows around its content: the navigation-bar items
// and the dropdown-menu links, each in the order the store keeps them.
struct PageFrame {
  std::vector<NavBarItem> headers;
  std::vector<MenuLinkPair> menu;
};

// Which part of a listing to read, and in which order: oldest (lowest
// row) first unless `newest_first`; `limit` 0 means every row from
// `offset` on.
struct ListingWindow {
  bool newest_first = false;
  std::size_t limit = 0;
  std::size_t offset = 0;
  // Leaves Body and Sample empty without reading them: for readers of
  // titles and addresses (the sitemap), at the cost of the rest of a row.
  bool titles_only = false;
};

class DocumentIO {
 public:
  virtual ~DocumentIO() = default;

  virtual Error AddAdminTableEntry(const TableData& item, const std::string& category) = 0;
  virtual Error AddAsset(const std::string& name, const Bytes& data) = 0;
  virtual Error AddDocument(const Document& doc) = 0;
  // `stored_as`, when given, receives the new image's identifier.
  virtual Error AddImage(std::string_view data, const std::string& title, const std::string& desc,
                         Identifier* stored_as = nullptr) = 0;
  virtual Error AddMenuItem(const MenuLinkPair& item) = 0;
  virtual Error AddNavbarItem(const NavBarItem& item) = 0;
  // Puts `data` in place of the file of the stored image `id` (cleaned of
  // its metadata, say), so that a reader or a crash finds the old bytes or
  // the new ones, whole. ErrNotExists for an identifier without a row.
  virtual Error ReplaceImageData(const Identifier& id, std::string_view data) = 0;
  virtual Listing<Document> AllDocuments() = 0;
  virtual Error DeleteDocument(const Identifier& id) = 0;
  virtual Result<AdminPage> GetAdminTables() = 0;
  virtual Listing<Image> GetAllImages() = 0;  // records only; Data stays empty
  virtual Listing<Asset> GetAssets() = 0;
  virtual Listing<Document> GetByCategory(const std::string& category) = 0;
  // Every post, of every category and state, ordered by category and then
  // row, with only Row, Ident, Title, Created and Category filled: a
  // directory of titles, read without touching the bodies.
  virtual Listing<Document> GetPostTitles() = 0;
  virtual Result<Document> GetDocument(const Identifier& id) = 0;
  virtual Listing<MenuLinkPair> GetDropdownElements() = 0;
  virtual Result<Image> GetImage(const Identifier& id) = 0;
  virtual Listing<NavBarItem> GetNavBarLinks() = 0;
  // The navigation bar and the menu read together, as one consistent view
  // (one read transaction): the rows of GetNavBarLinks and of
  // GetDropdownElements. Any failure is the error, with no partial frame.
  virtual Result<PageFrame> GetPageFrame() = 0;
  virtual Error UpdateDocument(const Document& doc) = 0;

  // The posts the public may see now (as GetPublicDocument) that match
  // `request`, ranked by relevance (bm25, a match in the title counting
  // more than one in the text), from `offset`, at most `limit` of them.
  // Words with nothing to search for (punctuation alone) find nothing,
  // without an error.
  virtual Listing<SearchHit> SearchPosts(const SearchRequest& request) = 0;

  // The first asset (lowest row) whose name contains `part`, found by the
  // store itself rather than by listing every asset. Returns ErrNotExists
  // when no asset name contains `part`.
  virtual Result<Asset> FindAsset(const std::string& part) = 0;

  // What the public may see now (helpers/store/post_visibility.h):
  // published posts, and scheduled posts whose time has come; never a
  // draft. GetPublicByCategory reads the window of such posts of the
  // category; GetPublicDocument returns ErrNotExists for a post the public
  // may not see, exactly as for an unknown identifier. AddDocument and
  // UpdateDocument refuse a state that NormalizePostState refuses, storing
  // nothing.
  // As GetPublicByCategory with its window, with Body empty and Sample
  // holding the card's plain excerpt (PlainExcerpt of body and sample). The
  // store may remember excerpts, so a listing need not read every body.
  virtual Listing<Document> GetPublicCards(const std::string& category, const ListingWindow& window) = 0;
  virtual Listing<Document> GetPublicByCategory(const std::string& category, const ListingWindow& window) = 0;
  virtual Result<Document> GetPublicDocument(const Identifier& id) = 0;
  // The earliest publication time still to come among scheduled posts, in
  // the stored shape ("2024-06-01T09:05:03Z"); empty when there is none.
  virtual Result<std::string> NextPublishAt() = 0;

  // Removing site furniture. Each removes every row that matches, in one
  // transaction, and returns ErrNotExists when no row matches (nothing
  // changed). An empty link matches any link.
  // A menu link matches by LinkText and MenuLink.
  virtual Error RemoveMenuItem(const MenuLinkPair& item) = 0;
  // A navigation-bar item matches by Link; the icon stored as an asset
  // under that name stays, since pages may still name it.
  virtual Error RemoveNavbarItem(const std::string& link) = 0;
  // A panel button matches by category, DisplayName and Link.
  virtual Error RemoveAdminTableEntry(const TableData& item, const std::string& category) = 0;
};

}  // namespace helpers
