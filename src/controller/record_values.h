// Records as template data: each record becomes an object under its field
// names (Document {Row, Ident, Title, Created, Body, Category, Sample};
// Image {Ident, Title, Desc, Location, Created}; NavBarItem {Link, Redirect};
// MenuLinkPair {MenuLink, LinkText}; TableData {DisplayName, Link}). Every
// text is plain text, escaped by the template. Pure functions; thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "helpers/records.h"
#include "webpages/value.h"

namespace controller {

webpages::Value ToValue(const helpers::Document& d);
webpages::Value ToValue(const helpers::Image& i);
webpages::Value ToValue(const helpers::NavBarItem& n);
webpages::Value ToValue(const helpers::MenuLinkPair& m);
webpages::Value ToValue(const helpers::TableData& t);

template <typename Record>
webpages::Value ListValue(const std::vector<Record>& records) {
  webpages::Value::Items items;
  items.reserve(records.size());
  for (const Record& r : records) items.push_back(ToValue(r));
  return webpages::Value::List(std::move(items));
}

// Admin tables: a dict from category to its list of rows (byte order of the
// categories when a template repeats over it).
webpages::Value TablesValue(const std::map<std::string, std::vector<helpers::TableData>>& tables);

// The post categories, in their fixed order, as a list of texts.
webpages::Value TopicsValue();

}  // namespace controller
