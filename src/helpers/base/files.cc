#include "helpers/base/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace helpers {
namespace {

// What a read starts with when the size is not known up front (a FIFO, a
// device, a file that fstat can't size).
constexpr std::size_t kUnknownSizeBuffer = 16 * 1024;

std::string systemMessage(int err, ReasonCase reason) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  if (reason == ReasonCase::kLower && !text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error fileError(std::string_view op, std::string_view name, std::string_view reason) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(reason);
  return Error::Msg(std::move(text));
}

// Flags of every open for OpenBeneath.
constexpr int kBeneathFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The resolved path of a directory or of an open descriptor, or "".
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Opens `name` under the directory descriptor `dirfd` with the kernel's
// own confinement. -1 with errno set on failure; errno ENOSYS when the
// kernel (or a sandbox) lacks openat2.
int openAt2Beneath(int dirfd, const std::string& name) {
  open_how how{};
  how.flags = kBeneathFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how));
}

// Without openat2: open, then ask where the descriptor really is and keep
// it only inside `dir`. Checking the open descriptor itself leaves no gap
// for a symlink swapped in between.
int openCheckedBeneath(const std::string& dir, const std::string& name) {
  const std::string root = realPath(dir);
  if (root.empty()) return -1;
  FileDescriptor fd(::open((dir + "/" + name).c_str(), kBeneathFlags));
  if (fd.get() < 0) return -1;
  const std::string where = realPath("/proc/self/fd/" + std::to_string(fd.get()));
  if (where.size() <= root.size() || where.compare(0, root.size(), root) != 0 ||
      (root != "/" && where[root.size()] != '/')) {
    errno = EXDEV;
    return -1;
  }
  return fd.release();
}

// Writes all of `data` to `fd`: 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace

Error OsError(std::string_view op, std::string_view name, int err, ReasonCase reason) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(systemMessage(err, reason));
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
    if (!S_ISREG(st.st_mode)) return fileError("read", name, "not a regular file");
  }
  // A directory opens, and its read fails with EISDIR: "read <name>: is a directory".
  return ReadDescriptor(fd.get(), name, options.reason);
}

Result<int> OpenBeneath(const std::string& dir, std::string_view name, std::string_view shown_name) {
  const std::string_view shown = shown_name.empty() ? name : shown_name;
  const auto not_found = [shown] { return OsError("open", shown, ENOENT); };
  // A rooted name would be taken as it is; an empty one names `dir` itself.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return not_found();
  const std::string relative(name);

  FileDescriptor dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return OsError("open", shown, errno);
  int fd = openAt2Beneath(dirfd.get(), relative);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = openCheckedBeneath(dir, relative);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EMFILE || err == ENFILE || err == ENOMEM) return OsError("open", shown, err);
    // ENOENT, EXDEV (would leave dir), ELOOP, ENOTDIR, ENXIO (a socket)...
    return not_found();
  }
  FileDescriptor owned(fd);
  struct stat st {};
  if (::fstat(owned.get(), &st) != 0) return OsError("stat", shown, errno);
  if (!S_ISREG(st.st_mode)) return not_found();
  return owned.release();
}

Result<std::string> ReadFileBeneath(const std::string& dir, std::string_view name,
                                    std::string_view shown_name) {
  Result<int> fd = OpenBeneath(dir, name, shown_name);
  if (!fd.ok()) return fd.err;
  FileDescriptor owned(fd.value);
  return ReadDescriptor(owned.get(), shown_name.empty() ? name : shown_name);
}

Error WriteNewFile(const std::string& path, std::string_view data, ReasonCase reason,
                   std::string_view shown_name) {
  const std::string_view shown = shown_name.empty() ? std::string_view(path) : shown_name;
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return OsError("open", shown, errno, reason);
  auto fail = [&path, shown, reason](std::string_view op, int err) {
    ::unlink(path.c_str());
    return OsError(op, shown, err, reason);
  };
  if (const int err = writeAll(fd.get(), data)) return fail("write", err);
  if (::close(fd.release()) != 0) return fail("close", errno);
  return {};
}

Error ReplaceFileDurably(const std::string& temp, const std::string& path, std::string_view data) {
  if (Error e = WriteNewFile(temp, data)) return e;
  {
    const FileDescriptor fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
      Error e = OsError("fsync", temp, errno);
      ::unlink(temp.c_str());
      return e;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error e = OsError("rename", path, errno);
    ::unlink(temp.c_str());
    return e;
  }
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const FileDescriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0) return OsError("fsync", dir, errno);
  return {};
}

Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return OsError("open", temporary, errno);
  auto fail = [&temporary](std::string_view op, int err) {
    ::unlink(temporary.c_str());
    return OsError(op, temporary, err);
  };
  // The umask must not loosen or tighten what the caller asked for.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod", errno);
  if (const int err = writeAll(fd.get(), data)) return fail("write", err);
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename", errno);
  return {};
}

}  // namespace helpers
