#include "webpages/record_values.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace webpages {
namespace {

template <typename Record>
Value ListOf(const std::vector<Record>& records) {
  Value::Items items;
  items.reserve(records.size());
  for (const Record& r : records) items.push_back(ToValue(r));
  return Value::List(std::move(items));
}

// A record of text fields; each text is copied once, straight into its value.
Value RecordOf(std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  Value::RecordFields fields;
  fields.reserve(texts.size());
  for (const auto& [name, text] : texts) fields.emplace_back(name, Value::Text(std::string(text)));
  return Value::Record(std::move(fields));
}

}  // namespace

// The fields are listed in byte order of their names, as a record keeps them.
Value ToValue(const helpers::Document& doc) {
  const std::string row = std::to_string(doc.Row);
  const auto& ident = doc.Ident.str();
  return RecordOf({{"Body", doc.Body},
                   {"Category", doc.Category},
                   {"Created", doc.Created},
                   {"Ident", ident},
                   {"Row", row},
                   {"Sample", doc.Sample},
                   {"Title", doc.Title}});
}

Value ToValue(const helpers::Image& image) {
  const auto& ident = image.Ident.str();
  return RecordOf({{"Created", image.Created},
                   {"Desc", image.Desc},
                   {"Ident", ident},
                   {"Location", image.Location},
                   {"Title", image.Title}});
}

Value ToValue(const helpers::Image& image, Value::RecordFields more) {
  const Value own = ToValue(image);
  own.ForEachField([&more](std::string_view name, const Value& value) {
    more.emplace_back(name, value);
  });
  return Value::Record(std::move(more));
}

Value ToValue(const helpers::NavBarItem& item) {
  return RecordOf({{"Link", item.Link}, {"Redirect", item.Redirect}});
}

Value ToValue(const helpers::MenuLinkPair& link) {
  return RecordOf({{"LinkText", link.LinkText}, {"MenuLink", link.MenuLink}});
}

Value ToValue(const helpers::TableData& entry) {
  return RecordOf({{"DisplayName", entry.DisplayName}, {"Link", entry.Link}});
}

Value ToValue(const std::vector<helpers::Document>& docs) { return ListOf(docs); }
Value ToValue(const std::vector<helpers::Image>& images) { return ListOf(images); }
Value ToValue(const std::vector<helpers::NavBarItem>& items) { return ListOf(items); }
Value ToValue(const std::vector<helpers::MenuLinkPair>& links) { return ListOf(links); }
Value ToValue(const std::vector<helpers::TableData>& entries) { return ListOf(entries); }

Value ToValue(const std::map<std::string, std::vector<helpers::TableData>>& tables) {
  Value::Fields pairs;
  for (const auto& [category, entries] : tables) pairs.emplace(category, ToValue(entries));
  return Value::Dict(std::move(pairs));
}

Value ToTextList(const std::vector<std::string>& texts) {
  Value::Items items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.push_back(Value::Text(t));
  return Value::List(std::move(items));
}

}  // namespace webpages
