/*
 * Builds and reads Value nodes: a factory sets the kind and the one member that holds its content,
 * and the accessors choose by that kind. Lists and maps sit behind shared pointers to const data,
 * so copying a Value shares its subtree.
 */
#include "webpages/value.h"

#include <algorithm>
#include <utility>

namespace webpages {
namespace {

// The accessors return references, so a value of another kind needs an empty container that
// outlives the call.
const Value::Items kNoItems;
const Value::Fields kNoFields;

}  // namespace

Value Value::Text(std::string s) {
  Value v;
  v.kind_ = Kind::kText;
  v.text_ = std::move(s);
  return v;
}

Value Value::Html(std::string trusted_html) {
  Value v;
  v.kind_ = Kind::kHtml;
  v.text_ = std::move(trusted_html);
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::List(Items items) {
  Value v;
  v.kind_ = Kind::kList;
  v.items_ = std::make_shared<const Items>(std::move(items));
  return v;
}

Value Value::Object(Fields fields) {
  Value v;
  v.kind_ = Kind::kObject;
  v.fields_ = std::make_shared<const Fields>(std::move(fields));
  return v;
}

Value Value::Dict(Fields pairs) {
  Value v;
  v.kind_ = Kind::kDict;
  v.fields_ = std::make_shared<const Fields>(std::move(pairs));
  return v;
}

Value Value::Record(RecordFields fields) {
  auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Find searches a record by halving, which needs the names in order; fields already sorted skip
  // the sort.
  if (!std::is_sorted(fields.begin(), fields.end(), by_name))
    std::sort(fields.begin(), fields.end(), by_name);
  Value v;
  v.kind_ = Kind::kObject;
  v.record_ = std::make_shared<const RecordFields>(std::move(fields));
  return v;
}

// True when a section over this value shows: a true boolean, a non-empty
// text, list or dict, or any object.
bool Value::truth() const {
  switch (kind_) {
    case Kind::kNull: return false;
    case Kind::kBool: return bool_;
    case Kind::kText:
    case Kind::kHtml: return !text_.empty();
    case Kind::kList: return !items_->empty();
    case Kind::kObject: return true;
    case Kind::kDict: return !fields_->empty();
  }
  return false;
}

const Value::Items& Value::items() const { return kind_ == Kind::kList ? *items_ : kNoItems; }

const Value::Fields& Value::fields() const {
  // A record is a kObject whose fields_ is null, hence the pointer test before the dereference.
  return (kind_ == Kind::kObject || kind_ == Kind::kDict) && fields_ ? *fields_ : kNoFields;
}

const Value* Value::Find(std::string_view key) const {
  if (record_) {
    // lower_bound yields the first name not less than the key, which may be a later name or the
    // end. With fields "a" and "c", the key "b" lands on "c", so the equality test is needed.
    auto it = std::lower_bound(record_->begin(), record_->end(), key,
                               [](const auto& field, std::string_view k) { return field.first < k; });
    return it != record_->end() && it->first == key ? &it->second : nullptr;
  }
  const Fields& f = fields();
  auto it = f.find(key);
  return it == f.end() ? nullptr : &it->second;
}

}  // namespace webpages
