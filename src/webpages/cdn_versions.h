// Versioned static-file URLs: every "/api/v1/cdn/NAME" in a template text
// that names a file of the tree's cdn/ directory gets "?v=" and a hash of
// that file's content, so that a file may be kept by browsers and proxies
// for good: new content means a new URL.
//
// For a tree whose files never change (the embedded one): the texts are
// stamped once, at registration. Names that are not in the tree, and URLs
// that already carry a query, are left as they are. Thread-compatible: one
// CdnVersions per start-up thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "webpages/content_source.h"

namespace webpages {

inline constexpr std::string_view kCdnPrefix = "/api/v1/cdn/";

class CdnVersions {
 public:
  explicit CdnVersions(const ContentSource& files) : files_(files) {}

  // `text` with its cdn URLs versioned.
  std::string Stamp(std::string_view text);

 private:
  // The version of cdn/NAME, or "" when the tree has no such file.
  const std::string& VersionOf(const std::string& name);

  const ContentSource& files_;
  std::map<std::string, std::string, std::less<>> versions_;
};

}  // namespace webpages
