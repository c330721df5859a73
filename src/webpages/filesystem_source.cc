/*
 * Opens files of the web root on disk. Open turns a tree name into a descriptor and hands it to a
 * DiskFile, which reads from it, asks it for the file's time and closes it when destroyed.
 */
#include "webpages/filesystem_source.h"

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "helpers/base/environment.h"
#include "helpers/base/files.h"
#include "helpers/base/paths.h"

namespace webpages {
namespace {

class DiskFile : public File {
 public:
  DiskFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~DiskFile() override { ::close(fd_); }
  // A copy would close the same descriptor a second time, by when its number might belong to
  // another open file.
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  helpers::Result<helpers::Body> ReadAll() override {
    helpers::Result<std::string> bytes = helpers::ReadDescriptor(fd_, name_);
    if (!bytes.ok()) return bytes.err;
    return helpers::Body::Owned(std::move(bytes.value));
  }
  std::optional<std::time_t> Modified() const override {
    struct stat st {};
    // Asking the descriptor and not the path gives the time of the file that was opened, even if
    // the path has been replaced since.
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return st.st_mtime;
  }

 private:
  int fd_;
  std::string name_;  // within the tree, for errors
};

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

helpers::Result<std::unique_ptr<File>> FilesystemWebpages::Open(std::string_view file) const {
  const std::string root(helpers::EnvOrEmpty("WEB_ROOT"));
  std::string path = helpers::JoinPath({root, file});
  print(path + "\n");
  // Confined to the web root; errors name the file within the tree, so the
  // web root's own path stays out of answers.
  const std::string name = helpers::JoinPath({file});
  // With WEB_ROOT unset or empty the root is the current directory. `path` serves the printed
  // lines only; the open and its errors use `name`.
  helpers::Result<int> fd = helpers::OpenBeneath(root.empty() ? "." : root, name);
  if (!fd.ok()) {
    print("Error opening the file: " + path + " because " + fd.err.message());
    return fd.err;
  }
  return std::unique_ptr<File>(std::make_unique<DiskFile>(fd.value, name));
}

}  // namespace webpages
