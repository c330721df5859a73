// Value: the data a template is rendered with.
//
// A small tree of texts, trusted HTML, booleans, lists, objects (records and
// data maps, whose keys a template reads by name) and dicts (maps that a
// template repeats over, pair by pair, in byte order of their keys).
// Immutable once built; safe to read from many threads.
//
// A record (Record) is an object kept as one flat vector of fields sorted by
// name, with names that are string literals: one allocation for the whole
// record instead of one tree node per field. It reads like any object
// through Find and ForEachField; fields() holds only the fields of objects
// and dicts made from Fields, so a record answers an empty map there.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webpages {

class Value {
 public:
  enum class Kind { kNull, kBool, kText, kHtml, kList, kObject, kDict };
  using Fields = std::map<std::string, Value, std::less<>>;
  using Items = std::vector<Value>;
  // Names must outlive the value (string literals); each name at most once.
  using RecordFields = std::vector<std::pair<std::string_view, Value>>;

  Value() = default;
  static Value Text(std::string s);
  static Value Html(std::string trusted_html);
  static Value Bool(bool b);
  static Value List(Items items);
  static Value Object(Fields fields);
  static Value Dict(Fields pairs);
  static Value Record(RecordFields fields);  // a kObject; sorts the fields

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // kText, kHtml
  bool truth() const;                                // present and true
  const Items& items() const;                        // kList
  const Fields& fields() const;                      // kObject, kDict
  const Value* Find(std::string_view key) const;     // kObject, kDict

  // Calls f(std::string_view name, const Value&) for every field of an
  // object or pair of a dict, in byte order of the names.
  template <typename F>
  void ForEachField(F&& f) const {
    if (record_) {
      for (const auto& [name, value] : *record_) f(name, value);
    } else {
      for (const auto& [name, value] : fields()) f(std::string_view(name), value);
    }
  }

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::shared_ptr<const Items> items_;
  std::shared_ptr<const Fields> fields_;
  std::shared_ptr<const RecordFields> record_;  // a record's fields instead
};

}  // namespace webpages
