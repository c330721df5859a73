// The shapes in which handlers answer.
//
// Every handler ends with exactly one of these. Each writes status, headers
// and body of the Response it is given (replacing what an earlier call set)
// and never throws on its own; a template that fails to render is answered
// 500 with an empty body and one log line on standard error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "http/message/message.h"
#include "webpages/renderer.h"
#include "webpages/value.h"

namespace controller {

inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kPlainTextType = "text";

// Renders template `name` with `data`.
void RenderPage(http::Response& res, const webpages::Renderer& renderer, std::string_view name,
                const webpages::Value& data, int status = 200);

// A compact JSON object of texts, keys sorted, <, > and & escaped.
void JsonError(http::Response& res, int status, const std::map<std::string, std::string>& fields);

// A JSON document (already serialised) with the JSON media type.
void JsonDocument(http::Response& res, int status, std::string json);

// 404 {"Error":"the requested file could not be found"}: the route gave no
// parameter to look up.
void MissingParameter(http::Response& res);

// A short text whose Content-Type is the bare word "text".
void PlainText(http::Response& res, int status, std::string text);

// The "upload_status" fragment with "UpdateMessage" and "Color".
void StatusFragment(http::Response& res, const webpages::Renderer& renderer, std::string message,
                    std::string color, int status);

// A status with an empty body and no Content-Type.
void EmptyStatus(http::Response& res, int status);

// A 302 redirect to `location`.
void Redirect(http::Response& res, std::string location);

// A failure the caller can't explain to the client (a store listing that
// broke, a failed random source): logs "<context>: <error>" and answers 500
// with an empty body.
void InternalError(http::Response& res, std::string_view context, const helpers::Error& err);

}  // namespace controller
