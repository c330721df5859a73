#include "webpages/record_values.h"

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

}  // namespace

Value ToValue(const helpers::Document& doc) {
  return Value::Object({
      {"Row", Value::Text(std::to_string(doc.Row))},
      {"Ident", Value::Text(doc.Ident.str())},
      {"Title", Value::Text(doc.Title)},
      {"Created", Value::Text(doc.Created)},
      {"Body", Value::Text(doc.Body)},
      {"Category", Value::Text(doc.Category)},
      {"Sample", Value::Text(doc.Sample)},
  });
}

Value ToValue(const helpers::Image& image) {
  return Value::Object({
      {"Ident", Value::Text(image.Ident.str())},
      {"Title", Value::Text(image.Title)},
      {"Desc", Value::Text(image.Desc)},
      {"Location", Value::Text(image.Location)},
      {"Created", Value::Text(image.Created)},
  });
}

Value ToValue(const helpers::NavBarItem& item) {
  return Value::Object({
      {"Link", Value::Text(item.Link)},
      {"Redirect", Value::Text(item.Redirect)},
  });
}

Value ToValue(const helpers::MenuLinkPair& link) {
  return Value::Object({
      {"MenuLink", Value::Text(link.MenuLink)},
      {"LinkText", Value::Text(link.LinkText)},
  });
}

Value ToValue(const helpers::TableData& entry) {
  return Value::Object({
      {"DisplayName", Value::Text(entry.DisplayName)},
      {"Link", Value::Text(entry.Link)},
  });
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
