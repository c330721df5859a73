// Random bytes and version-4 UUIDs from getrandom(2).
//
// A failure of the random source is returned as an error, never papered
// over. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "helpers/base/error.h"

namespace helpers {

Error RandomBytes(void* out, std::size_t n);

// A random version-4 UUID (RFC 4122 variant) in canonical lowercase text.
Result<std::string> NewUuid4();

}  // namespace helpers
