// The content records shared by the store, the handlers, the templates and
// the administration client. Plain values: copied by value, no references
// back to the store, no locking needed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"

namespace helpers {

// An identifier: a distinct type over text. Identifiers made by the store are
// random version-4 UUIDs in canonical lowercase form; identifiers arriving
// from outside are used as given.
class Identifier {
 public:
  Identifier() = default;
  explicit Identifier(std::string text) : text_(std::move(text)) {}
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const Identifier&, const Identifier&) = default;

 private:
  std::string text_;
};

// A byte string that may be absent altogether (a JSON null or a missing key),
// which the store binds as SQL NULL; a present empty value is an empty blob.
using Bytes = std::optional<std::string>;

struct Document {
  std::int64_t Row = 0;
  Identifier Ident;
  std::string Title;
  std::string Created;
  std::string Body;
  std::string Category;
  std::string Sample;
  // Who may see the post (helpers/records/post_state.h): "published" (also
  // what an empty state means), "draft", or "scheduled" from PublishAt, an
  // RFC 3339 instant in UTC; PublishAt is empty unless scheduled.
  std::string State;
  std::string PublishAt;

  // The listing excerpt: Body when it holds fewer than 256 characters
  // (UTF-8 code points; an invalid byte counts as one), otherwise the first
  // 256 characters followed by " ...". Leaves the record unchanged.
  std::string MakeSample() const;
};

// An uploaded file part; it views into the request body, which outlives it.
struct FilePart {
  std::string Filename;
  std::string_view Content;
};

struct Image {
  Identifier Ident;
  std::string Location;
  std::string Title;
  std::optional<FilePart> File;  // only when bound from the upload form
  std::string Desc;
  std::string Created;
  std::string Category;
  std::string Data;  // the file's bytes, filled by GetImage
};

struct Asset {
  std::string Name;
  Bytes Data;
};

struct MenuLinkPair {
  std::string MenuLink;
  std::string LinkText;
};

struct NavBarItem {
  Bytes Png;
  std::string Link;
  std::string Redirect;
};

struct TableData {
  std::string DisplayName;
  std::string Link;
};

struct AdminPage {
  std::map<std::string, std::vector<TableData>> Tables;
};

struct Credentials {
  std::string Username;
  std::string Password;
};

// The post categories, in the order the editor offers and the directory walks.
inline constexpr std::array<std::string_view, 4> Topics = {"technical", "blog", "creative", "homepage"};

// The store's one not-found error.
inline const Error ErrNotExists = Error::OfKind(Error::Kind::kNotExists, "row not exists");

}  // namespace helpers
