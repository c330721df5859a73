/*
 * Reads and creates whole files through raw POSIX calls, turning each failure into an error that
 * names the operation and the path. A scoped descriptor closes the file on the early returns. Both
 * loops accept short transfers and retry a call that a signal interrupted.
 */
#include "helpers/sqlite_repo_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace helpers::store_files {
namespace {

Error FileError(std::string_view op, const std::string& path, std::string_view reason) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error::Msg(std::move(text));
}

Error SystemError(std::string_view op, const std::string& path, int err) {
  return FileError(op, path, std::error_code(err, std::system_category()).message());
}

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands ownership to the caller; the -1 left behind makes the destructor skip its close.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  // O_NONBLOCK: a FIFO must not hang the caller before it can be refused.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return SystemError("open", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return SystemError("stat", path, errno);
  if (S_ISDIR(info.st_mode)) return SystemError("read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) return FileError("read", path, "not a regular file");

  std::string content;
  // The size is only a hint for the allocation; the loop reads until end of file, so a file that
  // grows or shrinks meanwhile is still handled.
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Error WriteNewFile(const std::string& path, std::string_view data) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return SystemError("open", path, errno);
  // Callers pass errno by value, so the unlink cannot overwrite the reason being reported. O_EXCL
  // guarantees that the path removed here was created by this call.
  auto fail = [&path](std::string_view op, int err) {
    ::unlink(path.c_str());
    return SystemError(op, path, err);
  };
  while (!data.empty()) {
    const ssize_t put = ::write(fd.get(), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  // A delayed write error may surface only at close, so its result counts. Releasing first
  // prevents a second close, which could hit a descriptor number another thread has since reused.
  if (::close(fd.release()) != 0) return fail("close", errno);
  return {};
}

}  // namespace helpers::store_files
