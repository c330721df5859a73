// Controller: the one handler object of the server.
//
// Made once by routes::Register before serving, from what start-up knows,
// and never changed afterwards; its state is private and every handler only
// reads it (the session cache, the login throttle, the Markdown cache, the
// thumbnails and the feed memo lock internally), so it needs no lock. The
// store, the content source and the renderer belong to start-up and outlive
// the Controller; the session cache and the login throttle belong to the
// Controller.
// Handlers answer through the Response and return nothing; an exception
// that escapes one is answered 500 by the server.
#pragma once

#include <memory>
#include <string>

#include "controller/feed_memo.h"
#include "controller/listing_pages.h"
#include "controller/page.h"
#include "helpers/auth/auth_cache.h"
#include "helpers/auth/login_throttle.h"
#include "helpers/markdown/markdown_cache.h"
#include "helpers/pictures/thumbnail_store.h"
#include "helpers/store/document_io.h"
#include "http/message/message.h"
#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace controller {

// What start-up decides for the Controller.
struct Settings {
  std::string domain;          // the session cookie's Domain
  bool secure_cookie = false;  // the cookie says Secure: the site is served over HTTPS
  std::string site_url{};      // the site's public address, no trailing slash (env/site_url.h)
  ListingSettings listing{};   // order and page size of the listings
};

class Controller {
 public:
  Controller(Settings settings, helpers::DocumentIO& database, const webpages::ContentSource& files,
             const webpages::Renderer& renderer, std::unique_ptr<helpers::AuthCache> cache);

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The live sessions; thread-safe (AuthCache locks internally).
  helpers::AuthCache& Sessions() const { return *Cache; }
  // The site's public address, such as "https://example.org", for
  // absolute links (canonical, OpenGraph, feeds).
  const std::string& SiteURL() const { return SiteUrl; }

  // Public pages.
  void ServeHome(http::Request& req, http::Response& res);
  void ServeBlog(http::Request& req, http::Response& res);
  void ServeCreative(http::Request& req, http::Response& res);
  void ServeTechnical(http::Request& req, http::Response& res);
  void ServePicture(http::Request& req, http::Response& res);
  void ServeDigitalArt(http::Request& req, http::Response& res);
  void ServePost(http::Request& req, http::Response& res);
  // A browser's page request that matched no route gets the site's 404
  // page; every other client the plain "404 page not found".
  void ServeNotFound(http::Request& req, http::Response& res);

  // The posts that hold the words of ?q=, 20 to a page (?page=N).
  void ServeSearch(http::Request& req, http::Response& res);

  // Publishing: the Atom feed, the sitemap and robots.txt.
  void ServeFeed(http::Request& req, http::Response& res);
  // The feed of one public category ("/blog/feed.xml"), by the same rules;
  // 404 for a category that is not public.
  void ServeCategoryFeed(const std::string& category, http::Request& req, http::Response& res);
  void ServeSitemap(http::Request& req, http::Response& res);
  void ServeRobots(http::Request& req, http::Response& res);

  // Login and the guard of the administration area.
  void ServeLogin(http::Request& req, http::Response& res);
  void Auth(http::Request& req, http::Response& res);
  bool IsAuthenticated(http::Request& req, http::Response& res);
  void Logout(http::Request& req, http::Response& res);

  // Media and static files.
  void ServeImage(http::Request& req, http::Response& res);
  void ServeThumbnail(http::Request& req, http::Response& res);
  void ServeLargeThumbnail(http::Request& req, http::Response& res);
  void ServeAsset(http::Request& req, http::Response& res);
  void ServeGeneric(http::Request& req, http::Response& res);
  // The stored menu icon (asset menu.png), or the built-in cdn/favicon.png.
  void ServeFavicon(http::Request& req, http::Response& res);

  // Admin panel and the JSON interface.
  void AdminPanel(http::Request& req, http::Response& res);
  void AddAdminTableEntry(http::Request& req, http::Response& res);
  void AddMenuItem(http::Request& req, http::Response& res);
  void AddNavbarItem(http::Request& req, http::Response& res);
  void AddAsset(http::Request& req, http::Response& res);
  void ListMenuItems(http::Request& req, http::Response& res);
  void RemoveMenuItem(http::Request& req, http::Response& res);
  void ListNavbarItems(http::Request& req, http::Response& res);
  void RemoveNavbarItem(http::Request& req, http::Response& res);
  void ListAdminTableEntries(http::Request& req, http::Response& res);
  void RemoveAdminTableEntry(http::Request& req, http::Response& res);

  // Post editing.
  void ServeBlogDirectory(http::Request& req, http::Response& res);
  void PostOptions(http::Request& req, http::Response& res);
  void GetBlogPostEditor(http::Request& req, http::Response& res);
  void ServeNewBlogPage(http::Request& req, http::Response& res);
  void MakeBlogPost(http::Request& req, http::Response& res);
  void UpdateBlogPost(http::Request& req, http::Response& res);
  void DeleteDocument(http::Request& req, http::Response& res);
  // Every post of every category, bodies left out, as JSON (brisel-ctl).
  void ListPosts(http::Request& req, http::Response& res);
  void PreviewPost(http::Request& req, http::Response& res);

  // Image upload.
  void ServeFileUpload(http::Request& req, http::Response& res);
  void SaveFile(http::Request& req, http::Response& res);
  // Cleans the pictures stored before uploads were cleaned of their
  // metadata; answers a JSON report, one entry per picture.
  void CleanStoredPictures(http::Request& req, http::Response& res);

 private:
  // What the page answers (page.h) borrow for one call.
  PageContext Pages() const { return {database, renderer, SiteUrl}; }
  // The listing of `category`'s public posts at `path`, paged as the
  // settings say (controller/listing_pages.h).
  void serveListing(const std::string& category, http::Request& req, http::Response& res, PageMeta meta);
  // The thumbnail of that kind of the picture named by the "file" parameter.
  void AnswerThumbnail(http::Request& req, http::Response& res, helpers::ThumbnailStore::Kind kind);

  const std::string Domain;
  const bool SecureCookie;
  const std::string SiteUrl;
  const ListingSettings Listing;
  helpers::DocumentIO& database;
  const std::unique_ptr<helpers::AuthCache> Cache;
  const webpages::ContentSource& FileIO;
  const webpages::Renderer& renderer;
  // Every rendering of a post's Markdown goes through here, keyed by the
  // post's identifier: the post page and the editor's preview alike. Its
  // stored pictures are sized from Thumbnails (post_pictures.h).
  helpers::MarkdownCache Markdown;
  // The gallery's thumbnails, made on upload or at their first request.
  helpers::ThumbnailStore Thumbnails;
  helpers::LoginThrottle LoginAttempts;  // per client address
  FeedMemo Feeds;                        // the last feed document; locks internally
};

// A Controller with a fresh session cache (its clean-up thread running).
std::unique_ptr<Controller> NewController(Settings settings, helpers::DocumentIO& database,
                                          const webpages::ContentSource& files,
                                          const webpages::Renderer& renderer);

}  // namespace controller
