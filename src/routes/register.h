// Register: builds the Controller and the whole URL table.
//
// Runs once at start-up, on one thread, before serving. The store, the
// content source and the renderer belong to the caller and must outlive the
// Controller. Two routes that would match the same paths end the process
// (Router::Group::Handle).
#pragma once

#include <memory>
#include <string>

#include "controller/controller.h"
#include "helpers/store/document_io.h"
#include "http/router.h"
#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace routes {

struct Limits {
  std::size_t public_body = 1 << 20;    // 1 MiB: the login
  std::size_t admin_body = 64u << 20;   // uploads and Base64 icons
};

// Makes the one Controller (owned by the returned pointer, which the caller
// keeps for the life of the server) and registers every route on `router`.
std::unique_ptr<controller::Controller> Register(http::Router& router, const controller::Settings& settings,
                                                 helpers::DocumentIO& database,
                                                 const webpages::ContentSource& files,
                                                 const webpages::Renderer& renderer,
                                                 const Limits& limits);

}  // namespace routes
