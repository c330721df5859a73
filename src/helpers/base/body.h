// Body: bytes on their way out of the server, without copies.
//
// A view of bytes together with whatever keeps them alive: nothing for
// bytes that live for the whole process (the embedded content tree), a
// shared immutable string, or another owner (the transport's request
// buffer). Bytes that also sit in a file (helpers/base/sealed_body.h) say
// which descriptor and offset, so a transport may send them from there.
// Cheap to copy; safe to read from many threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace helpers {

class Body {
 public:
  Body() = default;
  static Body Static(std::string_view bytes) {
    Body b;
    b.view_ = bytes;
    return b;
  }
  static Body Owned(std::string bytes) {
    Body b;
    b.owned_ = std::make_shared<const std::string>(std::move(bytes));
    b.view_ = *b.owned_;
    return b;
  }

  // Shared immutable bytes: every Body made from the same pointer reads
  // the one copy.
  static Body Shared(std::shared_ptr<const std::string> bytes) {
    Body b;
    if (!bytes) return b;
    b.owned_ = std::move(bytes);
    b.view_ = *b.owned_;
    return b;
  }

  // A view of bytes that `owner` keeps alive.
  static Body Borrowed(std::string_view bytes, std::shared_ptr<const void> owner) {
    Body b;
    b.keep_ = std::move(owner);
    b.view_ = bytes;
    return b;
  }

  // The same bytes, also found in the open file `fd` from `offset`, which
  // `owner` keeps open.
  static Body FileBacked(std::string_view bytes, std::shared_ptr<const void> owner, int fd,
                         std::uint64_t offset) {
    Body b = Borrowed(bytes, std::move(owner));
    b.fd_ = fd;
    b.file_offset_ = offset;
    return b;
  }

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT: a Body reads as its bytes
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  // `count` bytes from `offset` (both clamped to the size), kept alive by
  // the same owner.
  Body Slice(std::size_t offset, std::size_t count) const {
    Body b = *this;
    const std::size_t from = std::min(offset, view_.size());
    b.view_ = view_.substr(from, count);
    b.file_offset_ += from;
    return b;
  }

  // The file that holds the bytes, or -1; and where in it they start.
  int file() const { return fd_; }
  std::uint64_t file_offset() const { return file_offset_; }

  // The owning string, when there is one (null for static bytes).
  const std::shared_ptr<const std::string>& owned() const { return owned_; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::shared_ptr<const void> keep_;
  std::string_view view_;
  int fd_ = -1;
  std::uint64_t file_offset_ = 0;
};

}  // namespace helpers
