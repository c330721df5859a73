// Validators and ranges: strong entity tags, HTTP dates, conditional
// requests (If-None-Match, If-Modified-Since) and single byte ranges.
//
// Plain functions over texts; thread-safe. A header that doesn't parse is
// treated as absent, as HTTP asks.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "http/message/message.h"

namespace http {

// A strong entity tag for `bytes`: a quoted hex digest of their content
// (helpers::ContentHash).
std::string ContentTag(std::string_view bytes);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), and its parser.
std::string HttpDate(std::time_t when);
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Whether an If-None-Match list names `etag` ("*" names every tag; weak
// tags compare by their opaque part, as this header asks).
bool EtagListMatches(std::string_view list, std::string_view etag);

// Whether a GET may be answered 304: If-None-Match decides when present;
// otherwise If-Modified-Since, against `last_modified` when there is one.
bool NotModified(const Request& req, std::string_view etag, std::optional<std::time_t> last_modified);

// Turns a 200 `res` with a body into 206 with one byte range, or 416, as
// the request's Range asks. Several ranges, other units, or an If-Range
// that doesn't name the current ETag or Last-Modified leave the full 200.
// Always says Accept-Ranges: bytes.
void ApplyRange(const Request& req, Response& res);

}  // namespace http
