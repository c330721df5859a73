#include "controller/page.h"

#include <utility>

#include "controller/answers.h"
#include "controller/frames.h"
#include "http/message/htmx.h"

namespace controller {

using webpages::Value;

namespace {

constexpr std::string_view kVaryOn = "HX-Request";

}  // namespace

Value::Fields HeadFields(const std::string& site_url, const PageMeta& meta) {
  std::string title =
      meta.title.empty() ? std::string(kSiteName) : meta.title + " \u00b7 " + std::string(kSiteName);
  return Value::Fields{
      {"PageTitle", Value::Text(std::move(title))},
      {"Description", Value::Text(meta.description)},
      {"Canonical", Value::Text(meta.path.empty() ? std::string() : site_url + meta.path)},
      {"OgType", Value::Text(meta.article ? "article" : "website")},
      {"SearchWords", Value::Text(meta.search)},
  };
}

void RenderFullPage(const PageContext& c, http::Response& res, std::string fragment_html,
                    const PageMeta& meta, int status) {
  helpers::Result<Value::Fields> frame = PublicFrame(c.store);
  if (!frame.ok()) return InternalError(res, "page frame", frame.err);
  frame.value.merge(HeadFields(c.site_url, meta));
  frame.value.emplace("main", Value::Html(std::move(fragment_html)));
  RenderPage(res, c.renderer, "home", Value::Object(std::move(frame.value)), status);
}

void AnswerPage(const PageContext& c, const http::Request& req, http::Response& res, std::string_view name,
                const Value& data, const PageMeta& meta, int status) {
  if (http::WantsFragment(req)) {
    RenderPage(res, c.renderer, name, data, status);
  } else {
    helpers::Result<std::string> fragment = c.renderer.Render(name, data);
    if (!fragment.ok()) return InternalError(res, "render " + std::string(name), fragment.err);
    RenderFullPage(c, res, std::move(fragment.value), meta, status);
  }
  res.AddHeader("Vary", std::string(kVaryOn));
}

}  // namespace controller
