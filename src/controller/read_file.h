// Reading one whole file of the local file system into memory.
//
// `path` is opened as given; `shown_name` is the name that error texts
// carry ("open <shown_name>: no such file or directory", "read
// <shown_name>: is a directory"), so callers can keep directories out of
// answers. The file is closed before returning. Thread-safe.
#pragma once

#include <string>

#include "helpers/error.h"

namespace controller {

helpers::Result<std::string> ReadWholeFile(const std::string& path, const std::string& shown_name);

}  // namespace controller
