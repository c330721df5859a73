// Choosing the content source, and reading whole template texts at start-up.
#include <cstdio>
#include <string>

#include "helpers/base/log.h"
#include "webpages/content_source.h"
#include "webpages/filesystem_source.h"

namespace webpages {

// The option must match exactly, case included; "Embed" ends in the fatal branch. Each
// announcement is flushed at once because stdout is usually buffered in full when it goes to a
// file or pipe, and the line would otherwise show up late.
std::unique_ptr<ContentSource> NewContentLayer(const ServiceOption& opt) {
  if (opt == "embed") {
    std::puts("Using embed files to pull html templates");
    std::fflush(stdout);
    return NewEmbeddedSource();
  }
  if (opt == "filesystem") {
    std::puts("Using filesystem to pull html templates");
    std::fflush(stdout);
    return std::make_unique<FilesystemWebpages>();
  }
  helpers::Fatal("Unknown option was passed: " + opt);
}

std::string ReadToString(const ContentSource& rdr, std::string_view name) {
  helpers::Result<std::unique_ptr<File>> file = rdr.Open(name);
  if (!file.ok()) {
    helpers::Fatal(file.err.message() + "couldnt open the file: " + std::string(name));
  }
  helpers::Result<helpers::Body> body = file.value->ReadAll();
  if (!body.ok()) helpers::Fatal("Could not read the file: " + std::string(name));
  // The body is local to this function, so its view would dangle after the return; the text is
  // copied out.
  return std::string(body.value.view());
}

}  // namespace webpages
