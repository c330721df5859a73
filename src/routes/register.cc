#include "routes/register.h"

namespace routes {

namespace {

using controller::Controller;
using Method = void (Controller::*)(http::Request&, http::Response&);

// A route handler bound to the one Controller.
http::Handler Bound(Controller* c, Method m) {
  return [c, m](http::Request& req, http::Response& res) { (c->*m)(req, res); };
}

}  // namespace

std::unique_ptr<Controller> Register(http::Router& router, const controller::Settings& settings,
                                     helpers::DocumentIO& database,
                                     const webpages::ContentSource& files,
                                     const webpages::Renderer& renderer, const Limits& limits) {
  std::unique_ptr<Controller> owned = controller::NewController(settings, database, files, renderer);
  Controller* c = owned.get();

  http::Router::Group pages = router.NewGroup("", limits.public_body);
  pages.Handle("GET", "/", Bound(c, &Controller::ServeHome));
  pages.Handle("GET", "/blog", Bound(c, &Controller::ServeBlog));
  pages.Handle("GET", "/digital", Bound(c, &Controller::ServeDigitalArt));
  pages.Handle("GET", "/creative", Bound(c, &Controller::ServeCreative));
  pages.Handle("GET", "/writing/:id", Bound(c, &Controller::ServePost));
  pages.Handle("GET", "/login", Bound(c, &Controller::ServeLogin));
  pages.Handle("POST", "/login", Bound(c, &Controller::Auth));

  http::Router::Group media = router.NewGroup("/api/v1", limits.public_body);
  media.Handle("GET", "/images/:file", Bound(c, &Controller::ServeImage));
  media.Handle("GET", "/cdn/:file", Bound(c, &Controller::ServeGeneric));
  media.Handle("GET", "assets/:file", Bound(c, &Controller::ServeAsset));

  http::Guard guard = [c](http::Request& req, http::Response& res) {
    return c->IsAuthenticated(req, res);
  };
  http::Router::Group admin = router.NewGroup("/admin", limits.admin_body, {guard});
  admin.Handle("GET", "/upload", Bound(c, &Controller::ServeFileUpload));
  admin.Handle("POST", "/upload", Bound(c, &Controller::SaveFile));
  admin.Handle("POST", "/asset", Bound(c, &Controller::AddAsset));
  admin.Handle("GET", "/panel", Bound(c, &Controller::AdminPanel));
  admin.Handle("POST", "/panel", Bound(c, &Controller::AddAdminTableEntry));
  admin.Handle("POST", "/menu", Bound(c, &Controller::AddMenuItem));
  admin.Handle("POST", "/navbar", Bound(c, &Controller::AddNavbarItem));
  admin.Handle("POST", "/images/upload", Bound(c, &Controller::SaveFile));
  admin.Handle("GET", "/posts/:id", Bound(c, &Controller::GetBlogPostEditor));
  admin.Handle("GET", "/options/:id", Bound(c, &Controller::PostOptions));
  admin.Handle("POST", "/posts", Bound(c, &Controller::MakeBlogPost));
  admin.Handle("GET", "/posts/all", Bound(c, &Controller::ServeBlogDirectory));
  admin.Handle("GET", "/posts", Bound(c, &Controller::ServeNewBlogPage));
  admin.Handle("PATCH", "/posts", Bound(c, &Controller::UpdateBlogPost));
  admin.Handle("DELETE", "/posts/:id", Bound(c, &Controller::DeleteDocument));

  return owned;
}

}  // namespace routes
