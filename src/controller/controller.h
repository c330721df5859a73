// Controller: the one handler object of the server.
//
// Made once by routes::Register before serving and never changed
// afterwards; every handler only reads its fields, so it needs no lock
// (the Markdown cache and the thumbnails lock internally).
// The store, the content source and the renderer belong to start-up and
// outlive the Controller; the session cache belongs to the Controller.
// Handlers answer through the Response and return nothing; an exception
// that escapes one is answered 500 by the server.
#pragma once

#include <memory>
#include <string>

#include "helpers/auth_cache.h"
#include "helpers/document_io.h"
#include "helpers/markdown_cache.h"
#include "helpers/thumbnail_store.h"
#include "http/message.h"
#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace controller {

class Controller {
 public:
  Controller(std::string domain, helpers::DocumentIO& database,
             const webpages::ContentSource& files, const webpages::Renderer& renderer,
             std::unique_ptr<helpers::AuthCache> cache);

  const std::string Domain;
  helpers::DocumentIO& database;
  const std::unique_ptr<helpers::AuthCache> Cache;
  const webpages::ContentSource& FileIO;
  const webpages::Renderer& renderer;
  bool SecureCookie = false;  // set when serving HTTPS
  // Every rendering of a post's Markdown goes through here, keyed by the
  // post's identifier: the post page and the editor's preview alike.
  helpers::MarkdownCache Markdown;
  // The gallery's thumbnails, made on upload or at their first request.
  helpers::ThumbnailStore Thumbnails;

  // Public pages.
  void ServeHome(http::Request& req, http::Response& res);
  void ServeBlog(http::Request& req, http::Response& res);
  void ServeCreative(http::Request& req, http::Response& res);
  void ServeDigitalArt(http::Request& req, http::Response& res);
  void ServePost(http::Request& req, http::Response& res);

  // Login and the guard of the administration area.
  void ServeLogin(http::Request& req, http::Response& res);
  void Auth(http::Request& req, http::Response& res);
  bool IsAuthenticated(http::Request& req, http::Response& res);

  // Media and static files.
  void ServeImage(http::Request& req, http::Response& res);
  void ServeThumbnail(http::Request& req, http::Response& res);
  void ServeAsset(http::Request& req, http::Response& res);
  void ServeGeneric(http::Request& req, http::Response& res);

  // Admin panel and the JSON interface.
  void AdminPanel(http::Request& req, http::Response& res);
  void AddAdminTableEntry(http::Request& req, http::Response& res);
  void AddMenuItem(http::Request& req, http::Response& res);
  void AddNavbarItem(http::Request& req, http::Response& res);
  void AddAsset(http::Request& req, http::Response& res);

  // Post editing.
  void ServeBlogDirectory(http::Request& req, http::Response& res);
  void PostOptions(http::Request& req, http::Response& res);
  void GetBlogPostEditor(http::Request& req, http::Response& res);
  void ServeNewBlogPage(http::Request& req, http::Response& res);
  void MakeBlogPost(http::Request& req, http::Response& res);
  void UpdateBlogPost(http::Request& req, http::Response& res);
  void DeleteDocument(http::Request& req, http::Response& res);

  // Image upload.
  void ServeFileUpload(http::Request& req, http::Response& res);
  void SaveFile(http::Request& req, http::Response& res);
};

// A Controller with a fresh session cache (its clean-up thread running).
std::unique_ptr<Controller> NewController(std::string domain, helpers::DocumentIO& database,
                                          const webpages::ContentSource& files,
                                          const webpages::Renderer& renderer);

}  // namespace controller
