// FakeStore: an in-memory DocumentIO for handler tests.
//
// The rows are public members that a test fills and inspects directly.
// Every call is recorded by operation name in `calls`, in order. A failure
// is injected per operation name: `Fail("GetNavBarLinks", "disk gone")`
// makes that operation return the error (a listing returns it in `err`)
// and change nothing. GetPageFrame is recorded as one call, "GetPageFrame";
// it fails when a failure is injected for it or for either listing it
// combines ("GetNavBarLinks", "GetDropdownElements"). Lookups behave like the real store: a missing
// document or image is ErrNotExists; updating or deleting a missing
// document changes nothing and succeeds. Not thread-safe: one test thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/store/document_io.h"

namespace testing_support {

class FakeStore : public helpers::DocumentIO {
 public:
  struct StoredImage {
    std::string data;
    std::string title;
    std::string desc;
    const char* source = nullptr;  // where the bytes handed to AddImage started
  };

  std::vector<helpers::Document> documents;
  std::vector<helpers::Image> images;
  std::vector<StoredImage> stored_images;
  std::vector<std::pair<std::string, std::string>> replaced_images;  // identifier, bytes
  std::vector<helpers::Asset> assets;
  std::vector<helpers::MenuLinkPair> menu;
  std::vector<helpers::NavBarItem> navbar;
  helpers::AdminPage tables;
  std::vector<std::string> calls;
  // What SearchPosts finds, whatever the words (from the request's offset,
  // at most its limit), and every request it was given.
  std::vector<helpers::SearchHit> search_hits;
  std::vector<helpers::SearchRequest> searches;

  void Fail(const std::string& operation, const std::string& text);
  // How often `operation` was called.
  std::size_t CallCount(std::string_view operation) const;

  // A stored document, as a test fixture would add it directly.
  helpers::Document& AddPost(std::string id, std::string title, std::string category, std::string body = "");

  helpers::Error AddAdminTableEntry(const helpers::TableData& item, const std::string& category) override;
  helpers::Error AddAsset(const std::string& name, const helpers::Bytes& data) override;
  helpers::Error AddDocument(const helpers::Document& doc) override;
  helpers::Error AddImage(std::string_view data, const std::string& title, const std::string& desc,
                          helpers::Identifier* stored_as = nullptr) override;
  helpers::Error AddMenuItem(const helpers::MenuLinkPair& item) override;
  helpers::Error AddNavbarItem(const helpers::NavBarItem& item) override;
  helpers::Error ReplaceImageData(const helpers::Identifier& id, std::string_view data) override;
  helpers::Listing<helpers::Document> AllDocuments() override;
  helpers::Error DeleteDocument(const helpers::Identifier& id) override;
  helpers::Result<helpers::AdminPage> GetAdminTables() override;
  helpers::Listing<helpers::Image> GetAllImages() override;
  helpers::Listing<helpers::Asset> GetAssets() override;
  helpers::Listing<helpers::Document> GetByCategory(const std::string& category) override;
  helpers::Listing<helpers::Document> GetPostTitles() override;
  helpers::Result<helpers::Document> GetDocument(const helpers::Identifier& id) override;
  helpers::Listing<helpers::MenuLinkPair> GetDropdownElements() override;
  helpers::Result<helpers::Image> GetImage(const helpers::Identifier& id) override;
  helpers::Listing<helpers::NavBarItem> GetNavBarLinks() override;
  helpers::Result<helpers::PageFrame> GetPageFrame() override;
  helpers::Error UpdateDocument(const helpers::Document& doc) override;
  helpers::Listing<helpers::SearchHit> SearchPosts(const helpers::SearchRequest& request) override;
  helpers::Result<helpers::Asset> FindAsset(const std::string& part) override;
  // Public reads keep a post whose state is empty or "published", or
  // "scheduled" with a PublishAt not after the clock's UTC text.
  helpers::Listing<helpers::Document> GetPublicCards(const std::string& category,
                                                     const helpers::ListingWindow& window) override;
  helpers::Listing<helpers::Document> GetPublicByCategory(const std::string& category,
                                                          const helpers::ListingWindow& window) override;
  helpers::Result<helpers::Document> GetPublicDocument(const helpers::Identifier& id) override;
  helpers::Result<std::string> NextPublishAt() override;
  helpers::Error RemoveMenuItem(const helpers::MenuLinkPair& item) override;
  helpers::Error RemoveNavbarItem(const std::string& link) override;
  helpers::Error RemoveAdminTableEntry(const helpers::TableData& item, const std::string& category) override;

 private:
  // Records the call; returns the injected failure, if any.
  helpers::Error enter(const char* operation);
  // The failure injected for `operation`, if any; records nothing.
  helpers::Error injectedFor(const char* operation) const;
  std::string nextIdent();

  std::map<std::string, helpers::Error, std::less<>> failures_;
  int next_ident_ = 0;
};

}  // namespace testing_support
