#include "webpages/filesystem_source.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers/base/environment.h"
#include "helpers/base/files.h"
#include "helpers/base/paths.h"

namespace webpages {
namespace {

class DiskFile : public File {
 public:
  DiskFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~DiskFile() override { ::close(fd_); }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  helpers::Result<helpers::Body> ReadAll() override {
    helpers::Result<std::string> bytes = helpers::ReadDescriptor(fd_, path_);
    if (!bytes.ok()) return bytes.err;
    return helpers::Body::Owned(std::move(bytes.value));
  }
  std::optional<std::time_t> Modified() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return st.st_mtime;
  }

 private:
  int fd_;
  std::string path_;
};

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

helpers::Result<std::unique_ptr<File>> FilesystemWebpages::Open(std::string_view file) const {
  std::string path = helpers::JoinPath({helpers::EnvOrEmpty("WEB_ROOT"), file});
  Print(path + "\n");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    helpers::Error err = helpers::OsError("open", path, errno);
    Print("Error opening the file: " + path + " because " + err.message());
    return err;
  }
  return std::unique_ptr<File>(std::make_unique<DiskFile>(fd, std::move(path)));
}

}  // namespace webpages
