// Whole-file reading and writing for the store's image directory and for
// seeding. Internal to SQLiteRepo. Thread-safe; every descriptor is closed
// before the function returns.
#pragma once

#include <string>
#include <string_view>

#include "helpers/error.h"

namespace helpers::store_files {

// The whole content of the regular file at `path`. A directory or any other
// kind of file is refused. Errors read like "open <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path);

// Creates the file at `path`, which must not exist yet, with `data` as its
// content and mode 0666 reduced by the process's umask: nothing stored is
// executable. On any failure after creating it, the file is removed again.
Error WriteNewFile(const std::string& path, std::string_view data);

}  // namespace helpers::store_files
