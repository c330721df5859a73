// The Content-Type of a static file, chosen by its extension.
//
// The extension is the text after the last "." of the name; a name without
// "." is its own extension. Matching is exact and case-sensitive: css,
// js, json, map and png have their own types, anything else is "text".
// Pure function; thread-safe.
#pragma once

#include <string_view>

namespace controller {

std::string_view StaticContentType(std::string_view file_name);

}  // namespace controller
