#include "helpers/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace helpers {
namespace {

// What a read starts with when the size is not known up front (a FIFO, a
// device, a file that fstat can't size).
constexpr std::size_t kUnknownSizeBuffer = 16 * 1024;

std::string SystemMessage(int err, ReasonCase reason) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  if (reason == ReasonCase::kLower && !text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error FileError(std::string_view op, std::string_view name, std::string_view reason) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(reason);
  return Error::Msg(std::move(text));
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
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Error OsError(std::string_view op, std::string_view name, int err, ReasonCase reason) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(SystemMessage(err, reason));
  if (err == ENOENT) return Error::OfKind(Error::Kind::kNotExists, std::move(text));
  return Error::Msg(std::move(text));
}

Result<std::string> ReadDescriptor(int fd, std::string_view name, ReasonCase reason) {
  // Read straight into the result, sized by the file; grow only when the
  // file outgrew its size. A byte more than expected, so that is noticed.
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  std::string data;
  data.resize(sized ? static_cast<std::size_t>(st.st_size) + 1 : kUnknownSizeBuffer);
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", name, errno, reason);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

Result<std::string> ReadWholeFile(const std::string& path, const ReadFileOptions& options) {
  const std::string_view name = options.shown_name.empty() ? std::string_view(path) : options.shown_name;
  // O_NONBLOCK: a FIFO must not hang the caller before it can be refused.
  const int flags = O_RDONLY | O_CLOEXEC | (options.regular_only ? O_NONBLOCK : 0);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return OsError("open", name, errno, options.reason);
  if (options.regular_only) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return OsError("stat", name, errno, options.reason);
    if (S_ISDIR(st.st_mode)) return OsError("read", name, EISDIR, options.reason);
    if (!S_ISREG(st.st_mode)) return FileError("read", name, "not a regular file");
  }
  // A directory opens, and its read fails with EISDIR: "read <name>: is a directory".
  return ReadDescriptor(fd.get(), name, options.reason);
}

Error WriteNewFile(const std::string& path, std::string_view data, ReasonCase reason) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return OsError("open", path, errno, reason);
  auto fail = [&path, reason](std::string_view op, int err) {
    ::unlink(path.c_str());
    return OsError(op, path, err, reason);
  };
  while (!data.empty()) {
    const ssize_t put = ::write(fd.get(), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::close(fd.release()) != 0) return fail("close", errno);
  return {};
}

}  // namespace helpers
