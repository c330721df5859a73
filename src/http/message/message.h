// Request and Response: the transport-neutral HTTP messages that the router,
// the guard and the handlers see. One of each per request, owned by the
// worker that serves it; never shared between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/base/body.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the request target as received, query included
  std::string path;    // the raw (still percent-encoded) path of the target
  std::string query;   // after '?', raw
  Headers headers;     // in arrival order
  helpers::Body body;  // held once: a view of the transport's buffer
  std::string remote;  // the client's address (behind a trusted proxy, the one it names)

  // False while the request is served on a thread that must not wait long
  // (a transport's event loop, which answers many connections): a handler
  // that would wait there, for a long build or for another request's,
  // answers with Response::offload instead, and the transport runs the
  // handler again where it may wait. True wherever waiting is fine.
  bool may_wait = true;

  // Path parameters of the matched route, percent-decoded.
  std::map<std::string, std::string, std::less<>> params;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> Header(std::string_view name) const;
  // The value of the first cookie of that name across Cookie headers.
  std::optional<std::string> Cookie(std::string_view name) const;
  // A path parameter, if the route supplied it.
  std::optional<std::string_view> Param(std::string_view name) const;
  // The media type of Content-Type, lower-cased, without parameters.
  std::string MediaType() const;
};

struct Response {
  int status = 200;
  Headers headers;
  helpers::Body body;
  // An answer to HEAD: the transport sends the status and the headers, with
  // the Content-Length that `body` would have, and none of its bytes. The
  // transport also sets it for every HEAD request.
  bool omit_body = false;
  // Set by a handler that would wait (see Request::may_wait): this is no
  // answer; the handler is to run again off the event loop.
  bool offload = false;

  // Replaces every header of that name (case-insensitive) with this one.
  void SetHeader(std::string name, std::string value);
  void RemoveHeader(std::string_view name);
  void AddHeader(std::string name, std::string value);
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> Header(std::string_view name) const;
  // Adds `token` to the comma-separated list of header `name` (Vary),
  // unless the list has it already.
  void AddToList(std::string_view name, std::string_view token);
  void Send(int code, std::string content_type, helpers::Body bytes);
};

}  // namespace http
