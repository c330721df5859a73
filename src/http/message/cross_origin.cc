#include "http/message/cross_origin.h"

#include <string>
#include <string_view>

#include "helpers/base/ascii.h"
#include "helpers/base/text.h"

namespace http {

namespace {

bool isSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// The host[:port] of a serialized origin "scheme://host[:port]"; empty for
// "null" or anything else that is not of that form.
std::string_view originHost(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string_view host = origin.substr(sep + 3);
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) return {};
  return host;
}

}  // namespace

bool IsCrossOriginRequest(const Request& req) {
  if (isSafeMethod(req.method)) return false;
  if (std::optional<std::string_view> site = req.Header("Sec-Fetch-Site")) {
    const std::string_view value = helpers::Trim(*site);
    return !(helpers::EqualFoldAscii(value, "same-origin") || helpers::EqualFoldAscii(value, "none"));
  }
  std::optional<std::string_view> origin = req.Header("Origin");
  if (!origin) return false;
  const std::string_view host = originHost(helpers::Trim(*origin));
  const std::string_view own = helpers::Trim(req.Header("Host").value_or(""));
  return host.empty() || own.empty() || !helpers::EqualFoldAscii(host, own);
}

bool CrossOriginGuard(Request& req, Response& res) {
  if (!IsCrossOriginRequest(req)) return true;
  res.Send(403, "text/plain; charset=utf-8", helpers::Body::Static("403 cross-origin request refused"));
  return false;
}

}  // namespace http
