// Errors as values.
//
// An Error is either empty (success) or carries the text of a failure.
// A few well-known errors carry a kind as well, so callers can tell them
// apart by comparison (ErrNotExists in records.h). Error and Result are
// plain values: copyable, no shared state, safe to pass between threads.
#pragma once

#include <string>
#include <utility>

namespace helpers {

class Error {
 public:
  enum class Kind { kNone, kNotExists, kOther };

  Error() = default;  // success
  static Error Msg(std::string text) { return Error(Kind::kOther, std::move(text)); }
  static Error OfKind(Kind kind, std::string text) { return Error(kind, std::move(text)); }

  bool ok() const { return kind_ == Kind::kNone; }
  explicit operator bool() const { return !ok(); }  // true when it is a failure
  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }

  friend bool operator==(const Error& a, const Error& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::kNone;
  std::string text_;
};

// A value and an error; the value carries no meaning when err is set.
template <typename T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit by design
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  bool ok() const { return err.ok(); }
};

}  // namespace helpers
