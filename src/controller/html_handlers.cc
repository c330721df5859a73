// Public pages: the home page, the listings, the gallery and single posts.
#include <algorithm>
#include <string>

#include "controller/answers.h"
#include "controller/controller.h"
#include "controller/frames.h"
#include "controller/page.h"
#include "helpers/base/image_store.h"
#include "helpers/markdown/markdown_excerpt.h"
#include "helpers/pictures/thumbnail_store.h"
#include "http/message/htmx.h"
#include "webpages/record_values.h"

namespace controller {

using webpages::Value;

namespace {

constexpr std::string_view kUnderConstruction = "Under construction. Sry :(";

// The content of the 404 page; it names no part of the request.
constexpr std::string_view kNotFoundFragment =
    "<div class=\"container-fluid row\"><div class=\"col\"></div>"
    "<div class=\"col-auto p-3 m-3 page-panel\"><h1>Page not found</h1>"
    "<p>There is no page at this address. The <a href=\"/\">home page</a> leads everywhere.</p>"
    "</div><div class=\"col\"></div></div>";

// The gallery's images, each with its thumbnail when it is a picture we
// decode: Thumb {Width, Height, LargeWidth, Large, PictureWidth, Larger}
// for the img element and its srcset, which offers the large thumbnail
// only when it is wider than the thumbnail, and the picture itself only
// when it is wider than both. Thumbnails are made at their first request.
// The first image carries First: it is the one a visitor sees at once, so
// it is fetched early instead of lazily.
Value galleryImage(helpers::ThumbnailStore& thumbnails, const std::string& dir, const helpers::Image& image,
                   bool first) {
  Value::RecordFields extra;
  if (first) extra.emplace_back("First", Value::Bool(true));
  helpers::Result<helpers::ThumbnailStore::Sizes> sizes =
      dir.empty() ? helpers::Result<helpers::ThumbnailStore::Sizes>(helpers::ErrNotPicture)
                  : thumbnails.Describe(dir, image.Ident.str());
  if (sizes.ok()) {
    extra.emplace_back("Thumb",
                       Value::Record({
                           {"Height", Value::Text(std::to_string(sizes.value.thumbnail.height))},
                           {"Large", Value::Bool(sizes.value.large.width > sizes.value.thumbnail.width)},
                           {"LargeWidth", Value::Text(std::to_string(sizes.value.large.width))},
                           {"Larger", Value::Bool(sizes.value.picture.width > sizes.value.large.width)},
                           {"PictureWidth", Value::Text(std::to_string(sizes.value.picture.width))},
                           {"Width", Value::Text(std::to_string(sizes.value.thumbnail.width))},
                       }));
  }
  return webpages::ToValue(image, std::move(extra));
}

Value galleryImages(helpers::ThumbnailStore& thumbnails, const std::vector<helpers::Image>& images) {
  const std::string dir = helpers::GetImageStore();
  Value::Items items;
  items.reserve(images.size());
  for (const helpers::Image& image : images)
    items.push_back(galleryImage(thumbnails, dir, image, items.empty()));
  return Value::List(std::move(items));
}

// A browser navigating to an address (not htmx, not a script) is shown a
// page when nothing is there.
bool wantsNotFoundPage(const http::Request& req) {
  const std::optional<std::string_view> accept = req.Header("Accept");
  return req.method == "GET" && !http::WantsFragment(req) && accept &&
         accept->find("text/html") != std::string_view::npos;
}

}  // namespace

void Controller::ServeHome(http::Request& req, http::Response& res) {
  helpers::Listing<helpers::Document> docs = database.GetPublicByCategory("homepage", {});
  if (docs.err) return InternalError(res, "home page", docs.err);
  helpers::Document content;
  if (!docs.rows.empty()) {
    content = std::move(docs.rows.front());
  } else {
    content.Body = kUnderConstruction;
  }
  const PageMeta meta{
      .title = "", .description = "A personal website: writing, poems and digital art.", .path = "/"};
  // A link to / inside the page (a menu button) swaps the home content
  // alone into the content area, never a second page inside the first.
  if (http::WantsFragment(req)) {
    return AnswerBlock(Pages(), req, res, "home", "default", webpages::ToValue(content), meta);
  }
  helpers::Result<Value::Fields> frame = PublicFrame(database);
  if (!frame.ok()) return InternalError(res, "home page", frame.err);
  frame.value.emplace("default", webpages::ToValue(content));  // Body stays plain text
  frame.value.merge(HeadFields(SiteUrl, meta));
  RenderPage(res, renderer, "home", Value::Object(std::move(frame.value)));
  res.AddHeader("Vary", "HX-Request");
}

void Controller::serveListing(const std::string& category, http::Request& req, http::Response& res,
                              PageMeta meta) {
  helpers::Result<std::uint64_t> page = ListingPage(req.query);
  if (!page.ok()) return PlainText(res, 400, page.err.message());
  const std::size_t size = Listing.page_size;
  // Without paging the whole listing is page 1; a page whose first post
  // lies beyond any count is past the last.
  if (page.value > 1 && (size == 0 || page.value - 1 > (kPastEveryPage / 2) / size)) {
    return ServeNotFound(req, res);
  }
  const helpers::ListingWindow window{
      .newest_first = Listing.newest_first,
      .limit = size == 0 ? 0 : size + 1,  // one more tells of a next page
      .offset = size == 0 ? 0 : static_cast<std::size_t>(page.value - 1) * size};
  // Cards show the excerpt as the reader would read it, without Markdown.
  helpers::Listing<helpers::Document> docs = database.GetPublicCards(category, window);
  if (docs.err) return InternalError(res, "listing " + category, docs.err);
  if (page.value > 1 && docs.rows.empty()) return ServeNotFound(req, res);
  const bool more = size != 0 && docs.rows.size() > size;
  if (more) docs.rows.pop_back();

  if (size == 0) {  // the listing as it always was: the list itself
    AnswerPage(Pages(), req, res, "writing", webpages::ToValue(docs.rows), meta);
    return;
  }
  const std::string base = meta.path;
  const auto page_path = [&base](std::uint64_t n) {
    return n == 1 ? base : base + "?page=" + std::to_string(n);
  };
  meta.path = page_path(page.value);
  if (page.value > 1) meta.title += ", page " + std::to_string(page.value);
  // With the newest first, later pages hold older posts.
  const char* before = Listing.newest_first ? "Newer" : "Older";
  const char* after = Listing.newest_first ? "Older" : "Newer";
  Value::Fields pager{{"Page", Value::Text(std::to_string(page.value))}};
  if (page.value > 1) {
    meta.prev_path = page_path(page.value - 1);
    pager.emplace("Prev",
                  Value::Record({{"Link", Value::Text(meta.prev_path)}, {"Label", Value::Text(before)}}));
  }
  if (more) {
    meta.next_path = page_path(page.value + 1);
    pager.emplace("Next",
                  Value::Record({{"Link", Value::Text(meta.next_path)}, {"Label", Value::Text(after)}}));
  }
  const Value data =
      Value::Object({{"items", webpages::ToValue(docs.rows)}, {"Pager", Value::Object(std::move(pager))}});
  AnswerPage(Pages(), req, res, "writing", data, meta);
}

void Controller::ServeBlog(http::Request& req, http::Response& res) {
  serveListing("blog", req, res,
               {.title = "Blog",
                .description = Listing.newest_first ? "Posts from the blog, newest first."
                                                    : "Posts from the blog, oldest first.",
                .path = "/blog",
                .feed_path = "/blog/feed.xml",
                .feed_title = "brisel \u00b7 blog"});
}

void Controller::ServeCreative(http::Request& req, http::Response& res) {
  serveListing("creative", req, res,
               {.title = "Creative",
                .description = "Creative writing: stories and poems.",
                .path = "/creative",
                .feed_path = "/creative/feed.xml",
                .feed_title = "brisel \u00b7 creative"});
}

// The editor offers "technical" like the other categories, so its posts
// have a listing of their own too.
void Controller::ServeTechnical(http::Request& req, http::Response& res) {
  serveListing("technical", req, res,
               {.title = "Technical",
                .description = "Technical writing.",
                .path = "/technical",
                .feed_path = "/technical/feed.xml",
                .feed_title = "brisel \u00b7 technical"});
}

void Controller::ServeDigitalArt(http::Request& req, http::Response& res) {
  helpers::Listing<helpers::Image> images = database.GetAllImages();
  if (images.err) return InternalError(res, "gallery", images.err);
  helpers::Result<Value::Fields> frame = PublicFrame(database);
  if (!frame.ok()) return InternalError(res, "gallery", frame.err);
  frame.value.emplace("images", galleryImages(Thumbnails, images.rows));
  AnswerPage(Pages(), req, res, "digital_art", Value::Object(std::move(frame.value)),
             {.title = "Digital art", .description = "A gallery of digital art.", .path = "/digital"});
}

// One picture of the gallery on a page of its own: its title and
// description, the picture sized for the screen, and a link to the file.
void Controller::ServePicture(http::Request& req, http::Response& res) {
  std::optional<std::string_view> id = req.Param("id");
  if (!id) return MissingParameter(res);
  // The records alone, as the gallery reads them: GetImage would read the
  // picture's bytes too.
  helpers::Listing<helpers::Image> images = database.GetAllImages();
  if (images.err) return InternalError(res, "picture", images.err);
  auto image = std::find_if(images.rows.begin(), images.rows.end(),
                            [&](const helpers::Image& i) { return i.Ident.str() == *id; });
  if (image == images.rows.end()) {
    if (wantsNotFoundPage(req)) return ServeNotFound(req, res);
    return EmptyStatus(res, 404);
  }
  const PageMeta meta{.title = image->Title.empty() ? "Picture" : image->Title,
                      .description = image->Desc.empty() ? "A picture of the gallery." : image->Desc,
                      .path = "/digital/" + image->Ident.str()};
  AnswerBlock(Pages(), req, res, "digital_art", "picture",
              galleryImage(Thumbnails, helpers::GetImageStore(), *image, true), meta);
}

void Controller::ServePost(http::Request& req, http::Response& res) {
  std::optional<std::string_view> id = req.Param("id");
  if (!id) return MissingParameter(res);
  // A draft, or a post whose time has not come, is not there at all: the
  // same answer as for an identifier that no post has.
  helpers::Result<helpers::Document> doc = database.GetPublicDocument(helpers::Identifier(std::string(*id)));
  // A browser that follows a stale link gets the page that says so; other
  // callers keep the store's error.
  if (doc.err == helpers::ErrNotExists && wantsNotFoundPage(req)) return ServeNotFound(req, res);
  if (!doc.ok()) return JsonError(res, 500, {{"Error", doc.err.message()}});
  if (doc.value.Category == "configuration") return EmptyStatus(res, 404);

  helpers::Result<Value::Fields> frame = PublicFrame(database);
  if (!frame.ok()) return InternalError(res, "post", frame.err);
  Value::Fields& data = frame.value;
  data.emplace("Title", Value::Text(doc.value.Title));
  data.emplace("Ident", Value::Text(doc.value.Ident.str()));
  data.emplace("Created", Value::Text(doc.value.Created));
  std::string body = *Markdown.Render(doc.value.Ident.str(), doc.value.Body);
  // The description reads as the post's card and its feed summary do.
  PageMeta meta{.title = doc.value.Title,
                .description = helpers::PlainExcerpt(doc.value.Body, doc.value.Sample),
                .path = "/writing/" + doc.value.Ident.str(),
                .article = true};
  if (meta.description.empty()) meta.description = doc.value.Title;
  data.emplace("Body", Value::Html(std::move(body)));
  AnswerPage(Pages(), req, res, "blogpost", Value::Object(std::move(data)), meta);
}

void Controller::ServeNotFound(http::Request& req, http::Response& res) {
  res.AddHeader("Vary", "Accept, HX-Request");
  if (!wantsNotFoundPage(req)) {
    return res.Send(404, "text/plain; charset=utf-8", helpers::Body::Static("404 page not found"));
  }
  RenderFullPage(Pages(), res, std::string(kNotFoundFragment),
                 {.title = "Page not found", .description = "There is no page at this address.", .path = ""},
                 404);
}

}  // namespace controller
