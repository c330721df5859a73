// Body: bytes on their way out of the server, without copies.
//
// Either a view of bytes that live for the whole process (the embedded
// content tree) or a shared, immutable string. Cheap to copy; safe to read
// from many threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace http {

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

  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  // The owning string, when there is one (null for static bytes).
  const std::shared_ptr<const std::string>& owned() const { return owned_; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

}  // namespace http
