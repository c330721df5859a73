// FilesystemWebpages: the content source over the web root on disk.
//
// Every Open joins the current value of WEB_ROOT (read from the
// environment at that moment) with the tree name, prints the joined path as
// one line on standard output and opens it as helpers::OpenBeneath does:
// only a regular file inside the web root, without blocking. A failed open
// prints "Error opening the file: PATH because ERROR" without a line end
// and returns the error, which names the tree name only ("open cdn/x.css:
// no such file or directory"), never the web root. Holds no state; safe
// from many threads at once. Each open yields a handle of its own, which
// closes its descriptor when it goes.
#pragma once

#include <memory>
#include <string_view>

#include "webpages/content_source.h"

namespace webpages {

class FilesystemWebpages : public ContentSource {
 public:
  helpers::Result<std::unique_ptr<File>> Open(std::string_view file) const override;
};

}  // namespace webpages
