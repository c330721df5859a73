/*
 * Answers one address either as a bare fragment or as a whole document. AnswerPage forwards to
 * AnswerBlock, which renders the block first and then sends it alone or passes it to
 * RenderFullPage. That function reads the public frame, adds the head fields and places the
 * fragment under "main" in the "home" template.
 */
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

std::string PageTitle(const PageMeta& meta) {
  return meta.title.empty() ? std::string(kSiteName) : meta.title + " \u00b7 " + std::string(kSiteName);
}

Value::Fields HeadFields(const std::string& site_url, const PageMeta& meta) {
  Value::Fields fields{
      {"PageTitle", Value::Text(PageTitle(meta))},
      {"Description", Value::Text(meta.description)},
      {"Canonical", Value::Text(meta.path.empty() ? std::string() : site_url + meta.path)},
      {"OgType", Value::Text(meta.article ? "article" : "website")},
      {"SearchWords", Value::Text(meta.search)},
  };
  // These keys are left out when their path is empty, whereas Canonical and SearchWords are
  // present but empty. The feed path below is passed on without the site address, so
  // "/blog/feed.xml" stays as it is.
  if (!meta.prev_path.empty()) fields.emplace("PrevPage", Value::Text(site_url + meta.prev_path));
  if (!meta.next_path.empty()) fields.emplace("NextPage", Value::Text(site_url + meta.next_path));
  if (!meta.feed_path.empty()) {
    fields.emplace("PageFeed", Value::Text(meta.feed_path));
    fields.emplace("PageFeedTitle", Value::Text(meta.feed_title));
  }
  return fields;
}

void RenderFullPage(const PageContext& c, http::Response& res, std::string fragment_html,
                    const PageMeta& meta, int status) {
  helpers::Result<Value::Fields> frame = PublicFrame(c.store);
  if (!frame.ok()) return InternalError(res, "page frame", frame.err);
  frame.value.merge(HeadFields(c.site_url, meta));
  // Value::Html marks the text as finished markup, so the caller must have escaped any plain text
  // in it already.
  frame.value.emplace("main", Value::Html(std::move(fragment_html)));
  RenderPage(res, c.renderer, "home", Value::Object(std::move(frame.value)), status);
}

void SetPageTitle(http::Response& res, std::string_view title) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. A space becomes %20 and
  // the middle dot, bytes C2 B7, becomes %C2%B7; "%" is encoded too, so decoding is unambiguous.
  for (unsigned char c : title) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      encoded += static_cast<char>(c);
    } else {
      encoded += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  res.SetHeader(std::string(kPageTitleHeader), std::move(encoded));
}

void AnswerBlock(const PageContext& c, const http::Request& req, http::Response& res, std::string_view name,
                 std::string_view block, const Value& data, const PageMeta& meta, int status) {
  // Rendering comes before the choice of answer, so a failing template sends neither a fragment
  // nor a frame.
  helpers::Result<std::string> fragment = c.renderer.RenderBlock(name, block, data);
  if (!fragment.ok()) return InternalError(res, "render " + std::string(block), fragment.err);
  if (http::WantsFragment(req)) {
    res.Send(status, std::string(kHtmlType), helpers::Body::Owned(std::move(fragment.value)));
    SetPageTitle(res, PageTitle(meta));
  } else {
    RenderFullPage(c, res, std::move(fragment.value), meta, status);
  }
  res.AddHeader("Vary", std::string(kVaryOn));
}

void AnswerPage(const PageContext& c, const http::Request& req, http::Response& res, std::string_view name,
                const Value& data, const PageMeta& meta, int status) {
  // The template's name doubles as the block's name, so "blogpost" renders block "blogpost" of
  // that template.
  AnswerBlock(c, req, res, name, name, data, meta, status);
}

}  // namespace controller
