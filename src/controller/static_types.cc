/*
 * Picks a Content-Type from a small fixed table; the returned view points at string literals, so
 * it stays valid.
 */
#include "controller/static_types.h"

#include <array>
#include <utility>

namespace controller {

std::string_view StaticContentType(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes = {{
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"png", "image/png"},
  }};
  const std::size_t dot = file_name.rfind('.');
  // "app.min.js" gives "js"; "name." gives an empty extension, which matches nothing.
  const std::string_view ext = dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "text";
}

}  // namespace controller
