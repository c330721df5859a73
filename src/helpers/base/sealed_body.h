// SealedCopy: bytes copied once into a sealed in-memory file, for answers
// that are sent many times.
//
// The copy lives in an anonymous memory file (memfd) that is sealed
// against every change, mapped read-only for readers of the bytes. A plain
// socket can then be given the bytes with sendfile(2), which spares the
// copy from the process into the socket; the file can't shrink under a
// reader. The Body keeps the mapping and the descriptor until its last
// copy is gone. An error (no memfd, out of memory) leaves the caller to
// keep its own bytes. Thread-safe.
#pragma once

#include <string_view>

#include "helpers/base/body.h"
#include "helpers/base/error.h"

namespace helpers {

Result<Body> SealedCopy(std::string_view bytes);

}  // namespace helpers
