// The files of the content tree compiled into the program (generated at
// build time). Read-only for the life of the process.
#pragma once

#include <cstddef>

namespace webpages {

struct EmbeddedEntry {
  const char* name;    // tree name, e.g. "cdn/custom.css"
  const char* begin;   // first byte
  const char* end;     // one past the last byte
  const char* sha256;  // the content's SHA-256, 64 lower-case hex digits
};

extern const EmbeddedEntry kEmbeddedTree[];
extern const std::size_t kEmbeddedTreeSize;

}  // namespace webpages
