// Small wrappers over the file system calls of the content layer.
//
// Error texts read like "open /srv/x: no such file or directory": the
// operation, the path and the system's message in lower case. Stateless;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "helpers/error.h"

namespace webpages {

// "OP PATH: message" for the errno value `err`; ENOENT gives a not-exists
// error, everything else a plain one.
helpers::Error OsError(std::string_view op, std::string_view path, int err);

// Reads the open descriptor `fd` to its end; `path` names it in errors.
// Does not close `fd`.
helpers::Result<std::string> ReadDescriptor(int fd, std::string_view path);

// Opens, reads and closes the file at `path`.
helpers::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace webpages
