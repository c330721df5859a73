/*
 * Walks a name from slash to slash and fails it at the first bad element; "/a", "a//b" and "a/"
 * each fail on an empty one.
 */
#include "webpages/tree_name.h"

namespace webpages {

bool IsCleanTreeName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view element = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace webpages
