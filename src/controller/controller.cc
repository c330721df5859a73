#include "controller/controller.h"

#include <utility>

namespace controller {

Controller::Controller(std::string domain, helpers::DocumentIO& database,
                       const webpages::ContentSource& files, const webpages::Renderer& renderer,
                       std::unique_ptr<helpers::AuthCache> cache)
    : Domain(std::move(domain)),
      database(database),
      Cache(std::move(cache)),
      FileIO(files),
      renderer(renderer) {}

std::unique_ptr<Controller> NewController(std::string domain, helpers::DocumentIO& database,
                                          const webpages::ContentSource& files,
                                          const webpages::Renderer& renderer) {
  return std::make_unique<Controller>(std::move(domain), database, files, renderer,
                                      helpers::NewCache());
}

}  // namespace controller
