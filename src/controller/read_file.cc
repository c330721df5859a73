#include "controller/read_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace controller {

namespace {

// "<op> <name>: <reason>", the reason in lower case as errno names it.
helpers::Error FileError(const char* op, const std::string& name, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return helpers::Error::Msg(std::string(op) + " " + name + ": " + reason);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

helpers::Result<std::string> ReadWholeFile(const std::string& path, const std::string& shown_name) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return FileError("open", shown_name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FileError("read", shown_name, errno);
  if (S_ISDIR(st.st_mode)) return FileError("read", shown_name, EISDIR);

  // Read straight into the result; grow only when the file outgrew its size.
  std::string data;
  const std::size_t expected =
      S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  data.resize(expected + 1);  // a byte more than expected, so a file that grew is noticed
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileError("read", shown_name, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace controller
