// Public pages: the home page, the listings, the gallery and single posts.
#include <string>

#include "controller/answers.h"
#include "controller/controller.h"
#include "controller/frames.h"
#include "webpages/record_values.h"
#include "helpers/markdown/markdown.h"

namespace controller {

using webpages::Value;

namespace {

constexpr std::string_view kUnderConstruction = "Under construction. Sry :(";

void ServeListing(helpers::DocumentIO& database, const webpages::Renderer& renderer,
                  const std::string& category, http::Response& res) {
  helpers::Listing<helpers::Document> docs = database.GetByCategory(category);
  if (docs.err) return InternalError(res, "listing " + category, docs.err);
  RenderPage(res, renderer, "writing", webpages::ToValue(docs.rows));
}

}  // namespace

void Controller::ServeHome(http::Request&, http::Response& res) {
  helpers::Listing<helpers::Document> docs = database.GetByCategory("homepage");
  if (docs.err) return InternalError(res, "home page", docs.err);
  helpers::Document content;
  if (!docs.rows.empty()) {
    content = std::move(docs.rows.front());
  } else {
    content.Body = kUnderConstruction;
  }
  helpers::Result<Value::Fields> frame = PublicFrame(database);
  if (!frame.ok()) return InternalError(res, "home page", frame.err);
  frame.value.emplace("default", webpages::ToValue(content));  // Body stays plain text
  RenderPage(res, renderer, "home", Value::Object(std::move(frame.value)));
}

void Controller::ServeBlog(http::Request&, http::Response& res) {
  ServeListing(database, renderer, "blog", res);
}

void Controller::ServeCreative(http::Request&, http::Response& res) {
  ServeListing(database, renderer, "creative", res);
}

void Controller::ServeDigitalArt(http::Request&, http::Response& res) {
  helpers::Listing<helpers::Image> images = database.GetAllImages();
  if (images.err) return InternalError(res, "gallery", images.err);
  helpers::Result<Value::Fields> frame = PublicFrame(database);
  if (!frame.ok()) return InternalError(res, "gallery", frame.err);
  frame.value.emplace("images", webpages::ToValue(images.rows));
  RenderPage(res, renderer, "digital_art", Value::Object(std::move(frame.value)));
}

void Controller::ServePost(http::Request& req, http::Response& res) {
  std::optional<std::string_view> id = req.Param("id");
  if (!id) return MissingParameter(res);
  helpers::Result<helpers::Document> doc = database.GetDocument(helpers::Identifier(std::string(*id)));
  if (!doc.ok()) return JsonError(res, 500, {{"Error", doc.err.message()}});
  if (doc.value.Category == "configuration") return EmptyStatus(res, 404);

  helpers::Result<Value::Fields> frame = PublicFrame(database);
  if (!frame.ok()) return InternalError(res, "post", frame.err);
  Value::Fields& data = frame.value;
  data.emplace("Title", Value::Text(doc.value.Title));
  data.emplace("Ident", Value::Text(doc.value.Ident.str()));
  data.emplace("Created", Value::Text(doc.value.Created));
  data.emplace("Body", Value::Html(helpers::MdToHTML(doc.value.Body)));
  RenderPage(res, renderer, "blogpost", Value::Object(std::move(data)));
}

}  // namespace controller
