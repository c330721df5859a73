// The content source: where templates and static files come from.
//
// Two implementations: the tree compiled into the program, and a web-root
// directory named by WEB_ROOT (read at each Open). Both are read-only and
// safe to use from many threads at once. Errors are returned, never thrown.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/base/body.h"
#include "helpers/base/error.h"

namespace webpages {

// An opened file of the tree, owned by the caller.
class File {
 public:
  virtual ~File() = default;
  // The whole content, read once. Fails for a directory.
  virtual helpers::Result<helpers::Body> ReadAll() = 0;
  // When the content last changed (seconds since the epoch), if known:
  // the file's own time on disk; for the embedded tree, the program's.
  virtual std::optional<std::time_t> Modified() const { return std::nullopt; }
  // The content's SHA-256 in lower-case hex, when it is known without
  // reading the content (the embedded tree's, made at build time).
  virtual std::optional<std::string_view> Sha256() const { return std::nullopt; }
};

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // Opens a slash-separated name relative to the top of the tree
  // ("html/home.html", "cdn/custom.css").
  virtual helpers::Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

using ServiceOption = std::string;

// "embed" or "filesystem"; prints the announcement line. Any other option is
// fatal ("Unknown option was passed: " + opt).
std::unique_ptr<ContentSource> NewContentLayer(const ServiceOption& opt);

// The embedded tree.
std::unique_ptr<ContentSource> NewEmbeddedSource();

// The whole text of a tree file; fatal on failure (start-up use only).
std::string ReadToString(const ContentSource& rdr, std::string_view name);

}  // namespace webpages
