/*
 * Turns a handler's outcome into a complete Response. Helpers that carry text pass it to Send as
 * an owned body, so the caller's strings need not outlive the call, while EmptyStatus edits the
 * Response directly and is the base of Redirect and InternalError. StatusFragment goes through
 * RenderPage, which falls back to InternalError, so either can end in a 500 instead of the status
 * asked for.
 */
#include "controller/answers.h"

#include <utility>

#include "helpers/base/log.h"
#include "helpers/json/record_json.h"

namespace controller {

void RenderPage(http::Response& res, const webpages::Renderer& renderer, std::string_view name,
                const webpages::Value& data, int status) {
  // Rendering finishes before the response is touched, so a template that fails leaves no
  // half-written page behind.
  helpers::Result<std::string> page = renderer.Render(name, data);
  if (!page.ok()) {
    InternalError(res, "render " + std::string(name), page.err);
    return;
  }
  res.Send(status, std::string(kHtmlType), helpers::Body::Owned(std::move(page.value)));
}

void JsonError(http::Response& res, int status, const std::map<std::string, std::string>& fields) {
  res.Send(status, std::string(kJsonType), helpers::Body::Owned(helpers::ErrorObjectJson(fields)));
}

void JsonDocument(http::Response& res, int status, std::string json) {
  res.Send(status, std::string(kJsonType), helpers::Body::Owned(std::move(json)));
}

void MissingParameter(http::Response& res) {
  JsonError(res, 404, {{"Error", "the requested file could not be found"}});
}

void PlainText(http::Response& res, int status, std::string text) {
  res.Send(status, std::string(kPlainTextType), helpers::Body::Owned(std::move(text)));
}

void StatusFragment(http::Response& res, const webpages::Renderer& renderer, std::string message,
                    std::string color, int status) {
  webpages::Value data = webpages::Value::Object({
      {"UpdateMessage", webpages::Value::Text(std::move(message))},
      {"Color", webpages::Value::Text(std::move(color))},
  });
  RenderPage(res, renderer, "upload_status", data, status);
}

void EmptyStatus(http::Response& res, int status) {
  // Only the media type goes, as no body is left for it to describe; headers such as Set-Cookie
  // stay.
  res.RemoveHeader("Content-Type");
  res.status = status;
  res.body = helpers::Body();
}

void Redirect(http::Response& res, std::string location) {
  EmptyStatus(res, 302);
  res.SetHeader("Location", std::move(location));
}

void InternalError(http::Response& res, std::string_view context, const helpers::Error& err) {
  std::string line(context);
  line += ": ";
  line += err.message();
  // The error text goes to the log alone; the client sees just the 500.
  helpers::LogError(line);
  EmptyStatus(res, 500);
}

}  // namespace controller
