/*
 * Judges an address by its first characters alone: "/a" is relative, "//host/a" is not.
 */
#include "helpers/markdown/markdown_html.h"

namespace helpers::md {

bool IsRelativeUrl(std::string_view url) {
  if (url.empty() || url.starts_with('#')) return true;
  if (url.starts_with('/')) return !url.starts_with("//");
  return url.starts_with("./") || url.starts_with("../");
}

}  // namespace helpers::md
