// Body: bytes on their way out of the server, without copies.
//
// A view of bytes together with whatever keeps them alive: nothing for
// bytes that live for the whole process (the embedded content tree), a
// shared immutable string, or another owner (the transport's request
// buffer). Cheap to copy; safe to read from many threads.
#pragma once

#include <algorithm>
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

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT: a Body reads as its bytes
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  // `count` bytes from `offset` (both clamped to the size), kept alive by
  // the same owner.
  Body Slice(std::size_t offset, std::size_t count) const {
    Body b = *this;
    b.view_ = view_.substr(std::min(offset, view_.size()), count);
    return b;
  }

  // The owning string, when there is one (null for static bytes).
  const std::shared_ptr<const std::string>& owned() const { return owned_; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::shared_ptr<const void> keep_;
  std::string_view view_;
};

}  // namespace helpers
