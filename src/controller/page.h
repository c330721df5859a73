// Full pages and fragments: one address, two answers.
//
// htmx asks for a page with the header "HX-Request: true" and swaps the
// answer into the content area (#main), so it gets the page's fragment
// alone. Every other GET (a shared link, a bookmark, a reload, htmx's own
// history restore, which also sends "HX-History-Restore-Request: true")
// gets the complete document: the home page's frame, with the fragment
// inside #main and a head that names the page. Both answers carry
// "Vary: HX-Request", so no cache hands one to the other.
//
// Stateless; safe from many threads as far as the store is.
#pragma once

#include <string>
#include <string_view>

#include "helpers/store/document_io.h"
#include "http/message/message.h"
#include "webpages/renderer.h"
#include "webpages/value.h"

namespace controller {

// What a page answer reads: the store (for the frame), the templates and
// the site's public address. Borrowed from the Controller for one call.
struct PageContext {
  helpers::DocumentIO& store;
  const webpages::Renderer& renderer;
  const std::string& site_url;
};

// The name the site goes by, in titles and OpenGraph data.
inline constexpr std::string_view kSiteName = "brisel";

// What a full page says about itself in its head.
struct PageMeta {
  std::string title;        // the page's own name; empty for the home page
  std::string description;  // plain text
  std::string path;         // the canonical path, such as "/blog"; empty: none
  bool article = false;     // OpenGraph type "article" instead of "website"
  std::string prev_path{};  // the page before and after this one, for rel="prev"/"next"
  std::string next_path{};
  std::string feed_path{};  // the page's own feed, beside the site's
  std::string feed_title{};
  std::string search{};  // the words shown in the bar's search box
};

// The head's keys for `meta`: "PageTitle" ("<title> · brisel", or the site
// name alone), "Description", "Canonical" (the site's public address and
// the path; empty without a path), "OgType" and "SearchWords"; "PrevPage" and
// "NextPage" (absolute, when the page has them); "PageFeed" and
// "PageFeedTitle" (when it has a feed of its own).
webpages::Value::Fields HeadFields(const std::string& site_url, const PageMeta& meta);

// "<title> · brisel", or the site name alone for the home page.
std::string PageTitle(const PageMeta& meta);

// The header that names a fragment's page, for the tab's title: the title's
// UTF-8 bytes, with spaces, controls, non-ASCII bytes and "%" as %XX.
// slide.js sets the title from it when the fragment fills the content area.
inline constexpr std::string_view kPageTitleHeader = "X-Page-Title";
void SetPageTitle(http::Response& res, std::string_view title);

// Answers template `name` rendered with `data`: the fragment, with its
// title in kPageTitleHeader, when the request wants it (http/message/htmx.h),
// otherwise inside the full page. A store
// failure while reading the frame, or a template that fails, is answered
// 500 with an empty body.
void AnswerPage(const PageContext& c, const http::Request& req, http::Response& res, std::string_view name,
                const webpages::Value& data, const PageMeta& meta, int status = 200);
// The same for block `block` of template `name`'s text.
void AnswerBlock(const PageContext& c, const http::Request& req, http::Response& res, std::string_view name,
                 std::string_view block, const webpages::Value& data, const PageMeta& meta, int status = 200);

// The full page around `fragment_html`, which is written as it is.
void RenderFullPage(const PageContext& c, http::Response& res, std::string fragment_html,
                    const PageMeta& meta, int status = 200);

}  // namespace controller
