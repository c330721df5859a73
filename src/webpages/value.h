// Value: the data a template is rendered with.
//
// A small tree of texts, trusted HTML, booleans, lists, objects (records and
// data maps, whose keys a template reads by name) and dicts (maps that a
// template repeats over, pair by pair, in byte order of their keys).
// Immutable once built; safe to read from many threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace webpages {

class Value {
 public:
  enum class Kind { kNull, kBool, kText, kHtml, kList, kObject, kDict };
  using Fields = std::map<std::string, Value, std::less<>>;
  using Items = std::vector<Value>;

  Value() = default;
  static Value Text(std::string s);
  static Value Html(std::string trusted_html);
  static Value Bool(bool b);
  static Value List(Items items);
  static Value Object(Fields fields);
  static Value Dict(Fields pairs);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // kText, kHtml
  bool truth() const;                                  // present and true
  const Items& items() const;                          // kList
  const Fields& fields() const;                        // kObject, kDict
  const Value* Find(std::string_view key) const;       // kObject, kDict

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::shared_ptr<const Items> items_;
  std::shared_ptr<const Fields> fields_;
};

}  // namespace webpages
