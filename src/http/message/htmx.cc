/*
 * Chooses fragment or full page from two request headers, where a missing header counts as not
 * true.
 */
#include "http/message/htmx.h"

#include <optional>
#include <string_view>

namespace http {

namespace {

bool isTrue(std::optional<std::string_view> header) { return header && *header == "true"; }

}  // namespace

bool WantsFragment(const Request& req) {
  return isTrue(req.Header("HX-Request")) && !isTrue(req.Header("HX-History-Restore-Request"));
}

}  // namespace http
