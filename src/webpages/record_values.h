// Record values: the content records as template data.
//
// Each record becomes an object whose keys are its field names (a
// Document's Row as decimal text); NavBarItem's Png is not exposed, and it
// gains "Name", IconName of its Link, for the icon's alternative text. The
// admin tables become a dict, repeated in byte order of the category names.
// Pure functions over values; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/records/records.h"
#include "webpages/value.h"

namespace webpages {

Value ToValue(const helpers::Document& doc);
Value ToValue(const helpers::Image& image);
// An image with more fields beside its own (names: string literals).
Value ToValue(const helpers::Image& image, Value::RecordFields more);
Value ToValue(const helpers::NavBarItem& item);
std::string IconName(std::string_view link);
Value ToValue(const helpers::MenuLinkPair& link);
Value ToValue(const helpers::TableData& entry);

Value ToValue(const std::vector<helpers::Document>& docs);
Value ToValue(const std::vector<helpers::Image>& images);
Value ToValue(const std::vector<helpers::NavBarItem>& items);
Value ToValue(const std::vector<helpers::MenuLinkPair>& links);
Value ToValue(const std::vector<helpers::TableData>& entries);
Value ToValue(const std::map<std::string, std::vector<helpers::TableData>>& tables);

}  // namespace webpages
