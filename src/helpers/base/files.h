// Whole files of the local file system: reading one into memory, writing a
// new one, and the error texts of failed system calls.
//
// Error texts read "<op> <name>: <reason>", e.g. "open /srv/x: no such file
// or directory": the call that failed, the name the caller shows, and the
// system's message for errno, spelled as the caller asks (ReasonCase). An
// ENOENT error is of kind kNotExists, every other one of kind kOther.
// Every descriptor opened here is closed before the function returns.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace helpers {

// How the system's message starts: in lower case ("no such file or
// directory"), or as the C library writes it ("No such file or directory").
enum class ReasonCase { kLower, kAsWritten };

// "<op> <name>: <reason>" for the errno value `err`.
Error OsError(std::string_view op, std::string_view name, int err,
              ReasonCase reason = ReasonCase::kLower);

struct ReadFileOptions {
  std::string_view shown_name = {};  // the name in error texts; empty: the path
  ReasonCase reason = ReasonCase::kLower;
  // Refuse anything but a regular file ("read <name>: not a regular file"),
  // without ever blocking on a FIFO. Otherwise only a directory is refused
  // ("read <name>: is a directory"); FIFOs and devices are read to their end.
  bool regular_only = false;
};

// Reads the open descriptor `fd` to its end; `name` names it in errors
// ("read <name>: ..."). Does not close `fd`.
Result<std::string> ReadDescriptor(int fd, std::string_view name,
                                   ReasonCase reason = ReasonCase::kLower);

// Opens, reads and closes the file at `path`.
Result<std::string> ReadWholeFile(const std::string& path, const ReadFileOptions& options = {});

// Creates the file at `path`, which must not exist yet, with `data` as its
// content and mode 0666 reduced by the process's umask. On any failure after
// creating it, the file is removed again.
Error WriteNewFile(const std::string& path, std::string_view data,
                   ReasonCase reason = ReasonCase::kLower);

}  // namespace helpers
