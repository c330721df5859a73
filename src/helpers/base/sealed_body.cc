/*
 * Writes the bytes to a memfd, seals it, maps it and hands the view to a Body together with a
 * shared owner of mapping and descriptor. Until that owner exists, the local FileDescriptor closes
 * the file on every error return.
 */
#include "helpers/base/sealed_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "helpers/base/files.h"

namespace helpers {

namespace {

// The mapping and the descriptor of one sealed copy.
struct SealedFile {
  SealedFile(int fd, void* map, std::size_t size) : fd(fd), map(map), size(size) {}
  ~SealedFile() {
    ::munmap(map, size);
    ::close(fd);
  }
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

  const int fd;
  void* const map;
  const std::size_t size;
};

constexpr unsigned kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

Result<Body> SealedCopy(std::string_view bytes) {
  // mmap refuses a length of zero, so empty input never gets that far.
  if (bytes.empty()) return Body();
  FileDescriptor fd(::memfd_create("answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return OsError("memfd_create", "answer", errno);
  for (std::string_view left = bytes; !left.empty();) {
    const ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would repeat forever, so it counts as a full device.
    if (n <= 0) return OsError("write", "answer", n < 0 ? errno : ENOSPC);
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // Sealing must follow the last write, since F_SEAL_WRITE refuses later ones.
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return OsError("seal", "answer", errno);
  void* map = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return OsError("mmap", "answer", errno);
  auto file = std::make_shared<const SealedFile>(fd.release(), map, bytes.size());
  // The view and the descriptor are read out before the call below moves `file` away.
  const std::string_view view(static_cast<const char*>(file->map), file->size);
  const int descriptor = file->fd;
  return Body::FileBacked(view, std::move(file), descriptor, 0);
}

}  // namespace helpers
