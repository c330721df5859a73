// The links that pages fetch into themselves (side-menu buttons and
// admin-panel buttons, both requested with htmx) must stay on the site.
//
// A site path starts with exactly one "/" and holds no backslash or control
// character: browsers drop tabs and line breaks from URLs and read a
// backslash as a slash, so "/\t/host" or "/\\host" would name another host
// just like "//host". Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace controller {

bool IsSitePath(std::string_view link);

// Empty when `link` is a site path; otherwise the error that the admin
// interface answers with.
helpers::Error CheckSitePath(std::string_view link);

}  // namespace controller
