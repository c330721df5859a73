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

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "helpers/base/error.h"

namespace helpers {

// Owns an open descriptor and closes it when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// How the system's message starts: in lower case ("no such file or
// directory"), or as the C library writes it ("No such file or directory").
enum class ReasonCase { kLower, kAsWritten };

// "<op> <name>: <reason>" for the errno value `err`.
Error OsError(std::string_view op, std::string_view name, int err, ReasonCase reason = ReasonCase::kLower);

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
Result<std::string> ReadDescriptor(int fd, std::string_view name, ReasonCase reason = ReasonCase::kLower);

// Opens, reads and closes the file at `path`.
Result<std::string> ReadWholeFile(const std::string& path, const ReadFileOptions& options = {});

// Opens `name`, a relative slash-separated path, inside the directory `dir`
// for reading, for a caller that serves files to clients: symlinks are
// followed only while they stay inside `dir` (and ".." never climbs out of
// it), the open never blocks (not even on a FIFO), and only a regular file
// is kept. Anything else (missing, leading out of `dir`, a FIFO, socket,
// device or directory) is the error "open <name>: no such file or
// directory" of kind kNotExists, so a client can't tell them apart. Other
// failures (permissions, descriptors exhausted) keep their own reason.
// Errors name `shown_name` (empty: `name`), never `dir`. Returns the
// descriptor, which the caller closes; it is in non-blocking mode, which
// changes nothing for reading a regular file.
Result<int> OpenBeneath(const std::string& dir, std::string_view name, std::string_view shown_name = {});

// OpenBeneath, then reads the file whole and closes it.
Result<std::string> ReadFileBeneath(const std::string& dir, std::string_view name,
                                    std::string_view shown_name = {});

// Creates the file at `path`, which must not exist yet, with `data` as its
// content and mode 0666 reduced by the process's umask. On any failure after
// creating it, the file is removed again. Errors name `shown_name` (empty:
// `path`).
Error WriteNewFile(const std::string& path, std::string_view data, ReasonCase reason = ReasonCase::kLower,
                   std::string_view shown_name = {});

// Writes `data` to `temp` (a new file in the directory of `path`), flushes
// it to the disc, renames it to `path` (replacing any file there) and
// flushes the directory: after a crash at any point, `path` holds the old
// bytes or the new ones, whole. On failure `temp` is removed and `path` is
// as it was. Unlike ReplaceFile below, the caller names the temporary file
// (so that what a crash leaves is recognised and removed later) and the
// mode is the umask's.
Error ReplaceFileDurably(const std::string& temp, const std::string& path, std::string_view data);

// Replaces the file at `path` (or creates it) with `data` and permission
// bits `mode`, all at once: the bytes go to "<path>.new", are synced, and
// that file is renamed over `path`, so a reader sees the old file or the
// new one, never a part. On failure `path` is left as it was.
Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace helpers
