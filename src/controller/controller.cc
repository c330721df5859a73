/*
 * Builds the handler object from the start-up settings, holding the database, content source and
 * renderer by reference, and offers a factory that gives it a new session cache.
 */
#include "controller/controller.h"

#include <string_view>
#include <utility>

#include "controller/post_pictures.h"

namespace controller {

// The Markdown callback reads Thumbnails, which is declared after Markdown and so is not yet built
// here; it may be stored now but must not be called before the constructor ends.
Controller::Controller(Settings settings, helpers::DocumentIO& database, const webpages::ContentSource& files,
                       const webpages::Renderer& renderer, std::unique_ptr<helpers::AuthCache> cache)
    : Domain(std::move(settings.domain)),
      SecureCookie(settings.secure_cookie),
      SiteUrl(std::move(settings.site_url)),
      Listing(settings.listing),
      database(database),
      Cache(std::move(cache)),
      FileIO(files),
      renderer(renderer),
      Markdown(helpers::MarkdownCache::kDefaultBudget,
               [this](std::string_view src) { return StoredPostPicture(Thumbnails, src); }) {}

std::unique_ptr<Controller> NewController(Settings settings, helpers::DocumentIO& database,
                                          const webpages::ContentSource& files,
                                          const webpages::Renderer& renderer) {
  return std::make_unique<Controller>(std::move(settings), database, files, renderer, helpers::NewCache());
}

}  // namespace controller
