/*
 * Builds the Controller and fills the router's URL table from layered handlers. A request passes
 * inward through the layers to a bound Controller method, and its answer comes back out: lifetime
 * picks the Cache-Control from the status, an answer cache may wrap that, and images and cdn files
 * get one more layer that fits the kept answer to the request. Steps given to Finally then force
 * private answers where a cookie is set or the route is an administration one. The handlers share
 * one raw Controller pointer, so the returned owner must live as long as the router serves.
 */
#include "routes/register.h"

#include "http/message/cross_origin.h"
#include "http/message/validators.h"

namespace routes {

namespace {

using controller::Controller;
using Method = void (Controller::*)(http::Request&, http::Response&);

// A route handler bound to the one Controller.
http::Handler Bound(Controller* c, Method m) {
  // Captures the pointer and the method by value, since the handler runs long after Register has
  // returned.
  return [c, m](http::Request& req, http::Response& res) { (c->*m)(req, res); };
}

// Answers that may be kept say how long; failures are never kept.
bool succeeded(int status) { return (status >= 200 && status < 300) || status == 304; }

// Runs `inner` and gives its answer the Cache-Control of its kind.
http::Handler lifetime(std::string_view cache_control, http::Handler inner) {
  // Copies the view into a string of its own, because the handler outlives the call that passed
  // `cache_control`.
  return [value = std::string(cache_control), inner = std::move(inner)](http::Request& req,
                                                                        http::Response& res) {
    // The inner handler must run first: the status it leaves decides the header. A 200 or 304 gets
    // `value`, while a 302 or 404 gets kFailure, so a redirect is not kept either.
    inner(req, res);
    res.SetHeader("Cache-Control", succeeded(res.status) ? value : std::string(kFailure));
  };
}

// A cdn URL that carries its content version may be kept for good; the
// bare URL is revalidated.
http::Handler cdnLifetime(bool versioned, http::Handler inner) {
  // Wraps the file cache from outside, so the lifetime follows the query of the request at hand
  // and not that of the request that filled the cache.
  return [versioned, inner = std::move(inner)](http::Request& req, http::Response& res) {
    inner(req, res);
    // A prefix test: the version must be the first parameter. "v=ab12" counts, "x=1&v=ab12" does
    // not and gets kPublicPage. The version's value is not compared with the file.
    const bool for_good = versioned && req.query.rfind("v=", 0) == 0;
    // Failure is tested before the version, so a 404 for "?v=ab12" goes out as kFailure; marked
    // immutable, it could stay in a browser for a year after the file appears.
    res.SetHeader("Cache-Control", !succeeded(res.status) ? std::string(kFailure)
                                   : for_good             ? std::string(kForGood)
                                                          : std::string(kPublicPage));
  };
}

// Answers a Range request with its part of the whole answer (206, or 416
// for a range beyond it). Runs outside the cache, which keeps only whole
// answers; the part of a kept answer shares its bytes.
http::Handler ranged(http::Handler inner) {
  return [inner = std::move(inner)](http::Request& req, http::Response& res) {
    // ApplyRange cuts the finished answer, so the inner handler has to have produced all of it
    // first.
    inner(req, res);
    http::ApplyRange(req, res);
    // The status may have changed since lifetime chose the header. An image answered 200 carries
    // kForADay; if the range turns it into a 416, that day must not stick to the failure. A 206
    // counts as a success and keeps its day.
    if (!succeeded(res.status)) res.SetHeader("Cache-Control", std::string(kFailure));
  };
}

// Whatever sets a cookie is for one client only.
void noStoreWithCookie(const http::Request&, http::Response& res) {
  // Without this, a public page that also sets a cookie could be stored by a shared cache and hand
  // one visitor's cookie to others.
  if (res.Header("Set-Cookie")) res.SetHeader("Cache-Control", std::string(kPrivate));
}

void noStore(const http::Request&, http::Response& res) {
  // Applies whatever the status, so administration handlers need no lifetime wrapper of their own.
  res.SetHeader("Cache-Control", std::string(kPrivate));
}

// Caches that keep nothing, for a table built without caches.
http::AnswerCache& passThrough() {
  // Static, so that it outlives Register: handlers wrapped by it run for as long as the router
  // serves.
  static http::AnswerCache cache(http::AnswerCache::Settings{.enabled = false, .prepare = {}});
  return cache;
}

}  // namespace

std::unique_ptr<Controller> Register(http::Router& router, const controller::Settings& settings,
                                     helpers::DocumentIO& database, const webpages::ContentSource& files,
                                     const webpages::Renderer& renderer, const Limits& limits,
                                     const Delivery& delivery) {
  std::unique_ptr<Controller> owned = controller::NewController(settings, database, files, renderer);
  // The handlers below copy this plain pointer; ownership stays with `owned` and passes to the
  // caller at the end.
  Controller* c = owned.get();
  // A null cache in `delivery` falls back to the disabled one, so the table below wraps its
  // handlers the same way with or without caches.
  http::AnswerCache& page_cache = delivery.pages ? *delivery.pages : passThrough();
  http::AnswerCache& file_cache = delivery.files ? *delivery.files : passThrough();
  http::AnswerCache& media_cache = delivery.media ? *delivery.media : passThrough();
  http::AnswerCache& search_cache = delivery.searches ? *delivery.searches : passThrough();
  http::AnswerCache& admin_cache = delivery.admin ? *delivery.admin : passThrough();
  // lifetime sits inside the cache, so an answer already carries its Cache-Control when the cache
  // receives it. The lambda captures by reference and is used only while Register runs; the
  // handlers it makes hold their own copies of `c` and `m`.
  const auto page = [&](Method m) { return page_cache.Wrap(lifetime(kPublicPage, Bound(c, m))); };

  // Every state-changing route, present and future, refuses requests that
  // another site's page made the browser send.
  router.Use(http::CrossOriginGuard);

  http::Router::Group pages = router.NewGroup("", limits.public_body);
  pages.Finally(noStoreWithCookie);
  pages.Handle("GET", "/", page(&Controller::ServeHome));
  // The listings' pages differ by ?page= alone.
  const auto listing = [&](Method m) {
    return page_cache.Wrap(lifetime(kPublicPage, Bound(c, m)), controller::ListingPageKey);
  };
  // The handler keeps `category` as a bare pointer, not a copy, so pass string literals only.
  const auto category_feed = [&](const char* category) {
    return page_cache.Wrap(lifetime(kPublicPage, [c, category](http::Request& req, http::Response& res) {
      c->ServeCategoryFeed(category, req, res);
    }));
  };
  pages.Handle("GET", "/blog", listing(&Controller::ServeBlog));
  pages.Handle("GET", "/blog/feed.xml", category_feed("blog"));
  pages.Handle("GET", "/creative/feed.xml", category_feed("creative"));
  pages.Handle("GET", "/technical/feed.xml", category_feed("technical"));
  pages.Handle("GET", "/digital", page(&Controller::ServeDigitalArt));
  pages.Handle("GET", "/digital/:id", page(&Controller::ServePicture));
  pages.Handle("GET", "/creative", listing(&Controller::ServeCreative));
  pages.Handle("GET", "/technical", listing(&Controller::ServeTechnical));
  pages.Handle("GET", "/writing/:id", page(&Controller::ServePost));
  pages.Handle("GET", "/search",
               search_cache.Wrap(lifetime(kPublicPage, Bound(c, &Controller::ServeSearch))));
  pages.Handle("GET", "/feed.xml", page(&Controller::ServeFeed));
  pages.Handle("GET", "/sitemap.xml", page(&Controller::ServeSitemap));
  pages.Handle("GET", "/robots.txt", page(&Controller::ServeRobots));
  // Both login routes stay out of the answer caches and are marked kPrivate even when no cookie is
  // set.
  pages.Handle("GET", "/login", lifetime(kPrivate, Bound(c, &Controller::ServeLogin)));
  pages.Handle("POST", "/login", lifetime(kPrivate, Bound(c, &Controller::Auth)));
  pages.Handle("GET", "/favicon.ico", lifetime(kForADay, Bound(c, &Controller::ServeFavicon)));

  http::Router::Group media = router.NewGroup("/api/v1", limits.public_body);
  media.Finally(noStoreWithCookie);
  // The order matters: the cache holds the whole picture, and ranged cuts a part out of it for
  // each request. Were ranged inside, a partial answer could reach the cache.
  media.Handle("GET", "/images/:file",
               ranged(media_cache.Wrap(lifetime(kForADay, Bound(c, &Controller::ServeImage)))));
  media.Handle("GET", "/thumbs/:file",
               media_cache.Wrap(lifetime(kForADay, Bound(c, &Controller::ServeThumbnail))));
  media.Handle("GET", "/thumbs2x/:file",
               media_cache.Wrap(lifetime(kForADay, Bound(c, &Controller::ServeLargeThumbnail))));
  // The one media route without lifetime: cdnLifetime sets the header outside the cache, since it
  // depends on the query.
  media.Handle("GET", "/cdn/:file",
               cdnLifetime(delivery.versioned_cdn, file_cache.Wrap(Bound(c, &Controller::ServeGeneric))));
  media.Handle("GET", "assets/:file", page_cache.Wrap(lifetime(kForADay, Bound(c, &Controller::ServeAsset))));

  http::Guard guard = [c](http::Request& req, http::Response& res) { return c->IsAuthenticated(req, res); };
  // The guard belongs to the group, so a route added to `admin` is covered without naming it
  // again.
  http::Router::Group admin = router.NewGroup("/admin", limits.admin_body, {guard});
  // Runs for the cached post directory as well, so that answer also leaves as kPrivate even though
  // the server keeps a copy.
  admin.Finally(noStore);
  admin.Handle("GET", "/upload", Bound(c, &Controller::ServeFileUpload));
  admin.Handle("POST", "/upload", Bound(c, &Controller::SaveFile));
  admin.Handle("POST", "/asset", Bound(c, &Controller::AddAsset));
  admin.Handle("GET", "/panel", Bound(c, &Controller::AdminPanel));
  admin.Handle("POST", "/panel", Bound(c, &Controller::AddAdminTableEntry));
  admin.Handle("POST", "/menu", Bound(c, &Controller::AddMenuItem));
  admin.Handle("POST", "/navbar", Bound(c, &Controller::AddNavbarItem));
  admin.Handle("GET", "/menu/items", Bound(c, &Controller::ListMenuItems));
  admin.Handle("POST", "/menu/remove", Bound(c, &Controller::RemoveMenuItem));
  admin.Handle("GET", "/navbar/items", Bound(c, &Controller::ListNavbarItems));
  admin.Handle("POST", "/navbar/remove", Bound(c, &Controller::RemoveNavbarItem));
  admin.Handle("GET", "/panel/items", Bound(c, &Controller::ListAdminTableEntries));
  admin.Handle("POST", "/panel/remove", Bound(c, &Controller::RemoveAdminTableEntry));
  admin.Handle("POST", "/logout", Bound(c, &Controller::Logout));
  admin.Handle("POST", "/preview", Bound(c, &Controller::PreviewPost));
  // The same handler as POST /upload, reachable under a second path.
  admin.Handle("POST", "/images/upload", Bound(c, &Controller::SaveFile));
  admin.Handle("POST", "/images/clean", Bound(c, &Controller::CleanStoredPictures));
  admin.Handle("GET", "/posts/:id", Bound(c, &Controller::GetBlogPostEditor));
  admin.Handle("GET", "/options/:id", Bound(c, &Controller::PostOptions));
  admin.Handle("POST", "/posts", Bound(c, &Controller::MakeBlogPost));
  // Behind the guard: a kept directory is read by live sessions only.
  admin.Handle("GET", "/posts/all", admin_cache.Wrap(Bound(c, &Controller::ServeBlogDirectory)));
  admin.Handle("GET", "/posts/list", Bound(c, &Controller::ListPosts));
  admin.Handle("GET", "/posts", Bound(c, &Controller::ServeNewBlogPage));
  admin.Handle("PATCH", "/posts", Bound(c, &Controller::UpdateBlogPost));
  admin.Handle("DELETE", "/posts/:id", Bound(c, &Controller::DeleteDocument));

  router.SetNotFound(Bound(c, &Controller::ServeNotFound));
  return owned;
}

}  // namespace routes
