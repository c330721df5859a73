// Register: builds the Controller and the whole URL table.
//
// Runs once at start-up, on one thread, before serving. The store, the
// content source and the renderer belong to the caller and must outlive the
// Controller. Two routes that would match the same paths end the process
// (Router::Group::Handle). Every route also gets the cross-origin guard
// (http/cross_origin.h) ahead of its group's guards.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "helpers/store/document_io.h"
#include "http/cache/answer_cache.h"
#include "http/message/router.h"
#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace routes {

struct Limits {
  std::size_t public_body = 1 << 20;   // 1 MiB: the login
  std::size_t admin_body = 64u << 20;  // uploads and Base64 icons
};

// How answers travel: the caches at the edge of the routes, and whether the
// templates write versioned cdn URLs. Caches belong to the caller and must
// outlive the router. Without caches, answers are prepared afresh each time
// (the same bytes and headers, nothing kept).
struct Delivery {
  http::AnswerCache* pages = nullptr;  // public pages and assets; keyed by generation
  http::AnswerCache* files = nullptr;  // cdn files: content that never changes
  http::AnswerCache* media = nullptr;  // stored pictures and thumbnails; keyed by generation
  // Search results: keyed by generation and query, with a bound of their
  // own, so that searches for anything at all never push the pages out.
  http::AnswerCache* searches = nullptr;
  // Administration pages that only a live session reaches (behind the
  // guard, answered private, no-store): the post directory; keyed by
  // generation, never shared with the public caches.
  http::AnswerCache* admin = nullptr;
  bool versioned_cdn = false;  // cdn URLs carry ?v=<hash>: cache them for good
};

// Cache-Control by kind of answer.
inline constexpr std::string_view kPublicPage = "public, no-cache";
inline constexpr std::string_view kPrivate = "private, no-store";
inline constexpr std::string_view kForGood = "public, max-age=31536000, immutable";
inline constexpr std::string_view kForADay = "public, max-age=86400, must-revalidate";
inline constexpr std::string_view kFailure = http::kNoStore;

// Makes the one Controller (owned by the returned pointer, which the caller
// keeps for the life of the server) and registers every route on `router`.
std::unique_ptr<controller::Controller> Register(http::Router& router, const controller::Settings& settings,
                                                 helpers::DocumentIO& database,
                                                 const webpages::ContentSource& files,
                                                 const webpages::Renderer& renderer, const Limits& limits,
                                                 const Delivery& delivery = Delivery{});

}  // namespace routes
