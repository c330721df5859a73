/*
 * Turns content records into the values that templates read. Most records go through recordOf,
 * which walks the record's field table in an order worked out by byTemplateKey; NavBarItem is
 * spelled out by hand because one of its fields is computed. listOf applies the single-record
 * overloads to a vector, and the map overload puts such lists under their category names.
 */
#include "webpages/record_values.h"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "helpers/records/record_fields.h"

namespace webpages {
namespace {

template <typename Record>
Value listOf(const std::vector<Record>& records) {
  Value::Items items;
  items.reserve(records.size());
  // Overload resolution picks the ToValue for the record type, so a new record type needs its own
  // overload declared before it can be listed.
  for (const Record& r : records) items.push_back(ToValue(r));
  return Value::List(std::move(items));
}

// The places of the record's fields in byte order of their template keys,
// the order a record keeps, so that no render sorts them again.
template <typename Record>
constexpr auto byTemplateKey() {
  const auto& table = helpers::FieldTable<Record>::kFields;
  std::array<std::size_t, std::tuple_size_v<std::remove_cvref_t<decltype(table)>>> order{};
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t j = i;
    // Insertion sort over positions; the table itself stays as it is. Keys "b", "c", "a" give {2,
    // 0, 1}: position 2 moves past 1 and then past 0. The strict comparison leaves equal keys in
    // table order.
    for (; j > 0 && table[i].value < table[order[j - 1]].value; --j) order[j] = order[j - 1];
    order[j] = i;
  }
  return order;
}

// The fields of the record's table that have a template key, as texts.
template <typename Record>
Value recordOf(const Record& r) {
  // As a static constexpr, the order is computed at compile time, once for each record type.
  static constexpr auto kOrder = byTemplateKey<Record>();
  const auto& table = helpers::FieldTable<Record>::kFields;
  Value::RecordFields fields;
  fields.reserve(table.size());
  for (std::size_t place : kOrder) {
    const helpers::Field<Record>& field = table[place];
    // An empty key marks a field that templates do not get. Such fields sort to the front and are
    // skipped here, so the reserve above is an upper bound.
    if (field.value.empty()) continue;
    std::visit(
        [&](auto member) {
          const auto& v = r.*member;
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            fields.emplace_back(field.value, Value::Text(v));
          } else if constexpr (std::is_same_v<T, helpers::Identifier>) {
            fields.emplace_back(field.value, Value::Text(v.str()));
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            fields.emplace_back(field.value, Value::Text(std::to_string(v)));
          } else {
            // The remaining kind of member is tested and dereferenced like an optional. Without a
            // value it gives an empty text, so the key is still present in the record.
            fields.emplace_back(field.value, Value::Text(v ? *v : std::string()));
          }
        },
        field.member);
  }
  return Value::Record(std::move(fields));
}

}  // namespace

Value ToValue(const helpers::Document& doc) { return recordOf(doc); }
Value ToValue(const helpers::Image& image) { return recordOf(image); }
// The icon's name for people: its asset name without the extension, with
// '-' and '_' read as spaces ("git-hub.png" is "git hub").
std::string IconName(std::string_view link) {
  // The directories go first, so that a dot in one of them is not taken for the start of the
  // extension.
  const std::size_t slash = link.rfind('/');
  if (slash != std::string_view::npos) link.remove_prefix(slash + 1);
  const std::size_t dot = link.rfind('.');
  // Only the last extension is cut, so "a.min.png" gives "a.min". A dot in first place does not
  // count as one: ".png" stays whole.
  if (dot != std::string_view::npos && dot > 0) link = link.substr(0, dot);
  std::string name(link);
  for (char& c : name) {
    if (c == '-' || c == '_') c = ' ';
  }
  return name;
}

Value ToValue(const helpers::NavBarItem& item) {
  // The keys are written in byte order by hand, the same order that recordOf produces; keep it
  // when adding a field.
  return Value::Record({{"Link", Value::Text(item.Link)},
                        {"Name", Value::Text(IconName(item.Link))},
                        {"Redirect", Value::Text(item.Redirect)}});
}
Value ToValue(const helpers::MenuLinkPair& link) { return recordOf(link); }
Value ToValue(const helpers::TableData& entry) { return recordOf(entry); }

Value ToValue(const helpers::Image& image, Value::RecordFields more) {
  const Value own = ToValue(image);
  // The image's own fields are appended behind the passed ones, so unlike recordOf's list the
  // joined one need not be in key order when Value::Record gets it.
  own.ForEachField([&more](std::string_view name, const Value& value) { more.emplace_back(name, value); });
  return Value::Record(std::move(more));
}

Value ToValue(const std::vector<helpers::Document>& docs) { return listOf(docs); }
Value ToValue(const std::vector<helpers::Image>& images) { return listOf(images); }
Value ToValue(const std::vector<helpers::NavBarItem>& items) { return listOf(items); }
Value ToValue(const std::vector<helpers::MenuLinkPair>& links) { return listOf(links); }
Value ToValue(const std::vector<helpers::TableData>& entries) { return listOf(entries); }

Value ToValue(const std::map<std::string, std::vector<helpers::TableData>>& tables) {
  Value::Fields pairs;
  // A category without entries keeps its key and gets an empty list.
  for (const auto& [category, entries] : tables) pairs.emplace(category, ToValue(entries));
  return Value::Dict(std::move(pairs));
}

}  // namespace webpages
