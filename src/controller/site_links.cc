/*
 * Decides whether a link stays on the site, and words the refusal for those that do not.
 */
#include "controller/site_links.h"

#include <algorithm>

namespace controller {

bool IsSitePath(std::string_view link) {
  if (link.empty() || link.front() != '/') return false;
  if (link.size() > 1 && link[1] == '/') return false;
  return std::none_of(link.begin(), link.end(), [](char c) {
    // Unsigned, so that UTF-8 bytes above 0x7f are not taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '\\';
  });
}

helpers::Error CheckSitePath(std::string_view link) {
  if (IsSitePath(link)) return {};
  return helpers::Error::Msg(
      "link \"" + std::string(link) +
      "\" is not a path on this site: it must start with a single \"/\", such as /blog");
}

}  // namespace controller
