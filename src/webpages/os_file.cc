/*
 * Reads files through plain system calls. ReadWholeFile opens a path and leaves the reading to
 * ReadDescriptor; both turn a failed call's errno into an error through OsError.
 */
#include "webpages/os_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webpages {
namespace {

std::string SystemMessage(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

helpers::Error OsError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(SystemMessage(err));
  if (err == ENOENT) return helpers::Error::OfKind(helpers::Error::Kind::kNotExists, text);
  return helpers::Error::Msg(text);
}

helpers::Result<std::string> ReadDescriptor(int fd, std::string_view path) {
  std::string bytes;
  struct stat st {};
  // The size is only a hint that saves reallocations. The loop below reads until end of file, so a
  // file that reports size 0 or grows meanwhile is still read on.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before it delivered a byte, so nothing is lost by trying
      // again.
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

helpers::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError("open", path, errno);
  // The result is held until the descriptor is closed, on success and failure alike; the errno of
  // a failed read is already in the error text, so the close cannot disturb it.
  helpers::Result<std::string> result = ReadDescriptor(fd, path);
  ::close(fd);
  return result;
}

}  // namespace webpages
