/*
 * Copies records into template values. ToValue has an overload for each record type, and ListValue
 * picks one by the element type of its vector, so a new record type needs its own overload before
 * it can be listed.
 */
#include "controller/record_values.h"

namespace controller {

using webpages::Value;

// Row is turned into decimal text, so 12 reaches the template as "12". State and PublishAt are not
// copied, so templates cannot tell a scheduled post from this value.
Value ToValue(const helpers::Document& d) {
  return Value::Object({
      {"Row", Value::Text(std::to_string(d.Row))},
      {"Ident", Value::Text(d.Ident.str())},
      {"Title", Value::Text(d.Title)},
      {"Created", Value::Text(d.Created)},
      {"Body", Value::Text(d.Body)},
      {"Category", Value::Text(d.Category)},
      {"Sample", Value::Text(d.Sample)},
  });
}

Value ToValue(const helpers::Image& i) {
  return Value::Object({
      {"Ident", Value::Text(i.Ident.str())},
      {"Title", Value::Text(i.Title)},
      {"Desc", Value::Text(i.Desc)},
      {"Location", Value::Text(i.Location)},
      {"Created", Value::Text(i.Created)},
  });
}

Value ToValue(const helpers::NavBarItem& n) {
  return Value::Object({
      {"Link", Value::Text(n.Link)},
      {"Redirect", Value::Text(n.Redirect)},
  });
}

Value ToValue(const helpers::MenuLinkPair& m) {
  return Value::Object({
      {"MenuLink", Value::Text(m.MenuLink)},
      {"LinkText", Value::Text(m.LinkText)},
  });
}

Value ToValue(const helpers::TableData& t) {
  return Value::Object({
      {"DisplayName", Value::Text(t.DisplayName)},
      {"Link", Value::Text(t.Link)},
  });
}

// A category without rows still gets its entry, with an empty list.
Value TablesValue(const std::map<std::string, std::vector<helpers::TableData>>& tables) {
  Value::Fields pairs;
  for (const auto& [category, rows] : tables) pairs.emplace(category, ListValue(rows));
  return Value::Dict(std::move(pairs));
}

Value TopicsValue() {
  Value::Items topics;
  for (std::string_view t : helpers::Topics) topics.push_back(Value::Text(std::string(t)));
  return Value::List(std::move(topics));
}

}  // namespace controller
