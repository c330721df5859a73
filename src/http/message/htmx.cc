#include "http/message/htmx.h"

#include <optional>
#include <string_view>

namespace http {

namespace {

bool IsTrue(std::optional<std::string_view> header) { return header && *header == "true"; }

}  // namespace

bool WantsFragment(const Request& req) {
  return IsTrue(req.Header("HX-Request")) && !IsTrue(req.Header("HX-History-Restore-Request"));
}

}  // namespace http
