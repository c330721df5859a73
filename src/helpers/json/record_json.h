// The JSON form of the content records.
//
// Binding: keys match the record's keys without regard to letter case (an
// exact match wins), unknown keys are ignored, absent keys leave fields
// as they were, bytes travel as standard padded Base64. An empty body fails
// with "EOF"; other failures carry one line naming what was wrong, e.g.
// `json: "png" is not valid Base64 at byte 3`. Writing puts members in
// declaration order. Pure functions; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"
#include "helpers/records/records.h"

namespace helpers {

Error BindJson(std::string_view body, Credentials& out);
Error BindJson(std::string_view body, Document& out);
Error BindJson(std::string_view body, Asset& out);
Error BindJson(std::string_view body, MenuLinkPair& out);
Error BindJson(std::string_view body, NavBarItem& out);
Error BindJson(std::string_view body, TableData& out);
Error BindJson(std::string_view body, AdminPage& out);
// A JSON array of objects, each bound like the record itself.
Error BindJson(std::string_view body, std::vector<MenuLinkPair>& out);
Error BindJson(std::string_view body, std::vector<NavBarItem>& out);
Error BindJson(std::string_view body, std::vector<Document>& out);

std::string ToJson(const Credentials& c);
std::string ToJson(const Document& d);
std::string ToJson(const Asset& a);
std::string ToJson(const MenuLinkPair& m);
std::string ToJson(const NavBarItem& n);
std::string ToJson(const TableData& t);
std::string ToJson(const AdminPage& p);
// A list as one JSON array of the records' objects, in list order.
std::string ToJson(const std::vector<MenuLinkPair>& items);
std::string ToJson(const std::vector<NavBarItem>& items);
std::string ToJson(const std::vector<Document>& items);

// A map of text to text as one compact object, keys sorted, with <, > and &
// written as \u003c, \u003e and \u0026 (the JSON error object).
std::string ErrorObjectJson(const std::map<std::string, std::string>& fields);

}  // namespace helpers
