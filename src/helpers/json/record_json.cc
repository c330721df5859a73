#include "helpers/json/record_json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "helpers/base/ascii.h"
#include "helpers/json/base64.h"
#include "helpers/records/record_fields.h"

namespace helpers {
namespace {

// Members keep the order of the text, so "the last of several matching keys"
// means the same thing to every reader.
using Json = nlohmann::ordered_json;

// Deeper documents are refused before the parser builds them.
constexpr int kMaxDepth = 64;

struct TooDeep {};

// The parser's error for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;
// What stands in for such a number: doubles near the largest, in five
// and six bytes.
constexpr std::string_view kHugePositive = "1e308";
constexpr std::string_view kHugeNegative = "-1e308";

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool onlyBlanks(std::string_view text) {
  for (char c : text) {
    if (!isJsonBlank(c)) return false;
  }
  return true;
}

// nlohmann says "[json.exception.parse_error.101] parse error at line 1,
// column 5: syntax error while parsing value - invalid literal; ...". We keep
// the byte offset and the part after "syntax error".
std::string describeParseError(const Json::parse_error& e) {
  std::string_view what = e.what();
  if (auto bracket = what.find("] "); bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
  constexpr std::string_view kSyntax = "syntax error ";
  std::string_view detail = what;
  if (auto at = what.find(kSyntax); at != std::string_view::npos) {
    detail = what.substr(at + kSyntax.size());
  } else if (auto colon = what.find(": "); colon != std::string_view::npos) {
    detail = what.substr(colon + 2);
  }
  return "json: syntax error at byte " + std::to_string(e.byte) + ": " + std::string(detail);
}

std::string stripExceptionPrefix(std::string_view what) {
  if (auto bracket = what.find("] "); bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
  return std::string(what);
}

// The end of the JSON number that starts at `at`, by the grammar's
// characters (the parser judges its form).
std::size_t numberEnd(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    ++at;
  }
  return at;
}

// The parser refuses a number that no double holds ("1e999"), though JSON
// allows it. Such a number, outside strings, is written as the largest
// one that fits, padded with blanks to the same length, so that an
// unknown member holding it is ignored like any other, a field that
// expects text still refuses a number, and byte offsets in later errors
// stay true. Every overflowing number takes at least five bytes.
std::string tameHugeNumbers(std::string_view body) {
  std::string out(body);
  bool in_string = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const std::size_t end = numberEnd(out, i);
    const std::string token = out.substr(i, end - i);
    const double value = std::strtod(token.c_str(), nullptr);
    if (std::isinf(value)) {
      const std::string_view stand_in = value < 0 ? kHugeNegative : kHugePositive;
      if (stand_in.size() <= token.size()) {
        out.replace(i, token.size(),
                    std::string(stand_in) + std::string(token.size() - stand_in.size(), ' '));
      }
    }
    i = end - 1;
  }
  return out;
}

// The body as a JSON document; "EOF" for an empty body.
Result<Json> parseDocument(std::string_view body) {
  if (onlyBlanks(body)) return Error::Msg("EOF");
  auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      throw TooDeep{};
    }
    return true;
  };
  Json doc;
  std::string tamed;
  try {
    try {
      doc = Json::parse(body.begin(), body.end(), limit_depth);
    } catch (const Json::out_of_range& e) {
      if (e.id != kNumberOverflow) throw;
      tamed = tameHugeNumbers(body);
      doc = Json::parse(tamed.begin(), tamed.end(), limit_depth);
    }
  } catch (const TooDeep&) {
    return Error::Msg("json: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const Json::parse_error& e) {
    return Error::Msg(describeParseError(e));
  } catch (const Json::exception& e) {
    return Error::Msg("json: " + stripExceptionPrefix(e.what()));
  }
  return doc;
}

// The body as a JSON object; "EOF" for an empty body.
Result<Json> parseObject(std::string_view body) {
  Result<Json> doc = parseDocument(body);
  if (doc.ok() && !doc.value.is_object()) {
    return Error::Msg(std::string("json: expected an object, not ") + doc.value.type_name());
  }
  return doc;
}

// Reads the members of one JSON object into fields. A key binds the member
// named exactly so; failing that, the last member whose name matches without
// regard to ASCII letter case. Absent and null members leave fields alone.
class MemberReader {
 public:
  // `path` names the object in messages: empty at the top level, otherwise
  // e.g. "tables.misc[0]".
  MemberReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  const Json* Find(std::string_view key) const {
    if (auto exact = object_.find(std::string(key)); exact != object_.end()) return &*exact;
    const Json* folded = nullptr;
    for (const auto& [name, value] : object_.items()) {
      if (EqualFoldAscii(name, key)) folded = &value;
    }
    return folded;
  }

  std::string Where(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  Error Text(std::string_view key, std::string& field) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return WrongType(Where(key), "a string", *v);
    field = v->get_ref<const std::string&>();
    return {};
  }

  Error Blob(std::string_view key, Bytes& field) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return WrongType(Where(key), "a Base64 string", *v);
    Result<std::string> decoded = DecodeBase64(v->get_ref<const std::string&>());
    if (!decoded.ok()) return Error::Msg("json: \"" + Where(key) + "\" is " + decoded.err.message());
    field = std::move(decoded.value);
    return {};
  }

  Error Int64(std::string_view key, std::int64_t& field) const {
    const Json* v = Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_number()) return WrongType(Where(key), "a number", *v);
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      field = v->get<std::int64_t>();
      return {};
    }
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      field = static_cast<std::int64_t>(v->get<std::uint64_t>());
      return {};
    }
    // A number too large for a double has been written as one near the
    // largest: its own text is gone.
    const bool huge = v->is_number_float() && std::fabs(v->get<double>()) >= 1e308;
    return Error::Msg("json: \"" + Where(key) + "\" must be a 64-bit integer, not " +
                      (huge ? std::string("a number that large") : v->dump()));
  }

  static Error WrongType(const std::string& where, std::string_view want, const Json& got) {
    return Error::Msg("json: \"" + where + "\" must be " + std::string(want) + ", not " + got.type_name());
  }

 private:
  const Json& object_;
  std::string path_;
};

// Reads every field of the record's table that has a JSON name, in table
// order; the first failure stops it.
template <typename Record>
Error readFields(const MemberReader& in, Record& out) {
  for (const Field<Record>& field : FieldTable<Record>::kFields) {
    if (field.json.empty()) continue;
    Error e = std::visit(
        [&](auto member) -> Error {
          auto& target = out.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return in.Text(field.json, target);
          } else if constexpr (std::is_same_v<T, Identifier>) {
            std::string text = target.str();
            if (Error err = in.Text(field.json, text)) return err;
            target = Identifier(std::move(text));
            return {};
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return in.Int64(field.json, target);
          } else {
            return in.Blob(field.json, target);
          }
        },
        field.member);
    if (e) return e;
  }
  return {};
}

Error readTables(const MemberReader& in, std::map<std::string, std::vector<TableData>>& out) {
  const Json* tables = in.Find("tables");
  if (tables == nullptr || tables->is_null()) return {};
  const std::string where = in.Where("tables");
  if (!tables->is_object()) return MemberReader::WrongType(where, "an object", *tables);
  std::map<std::string, std::vector<TableData>> read;
  for (const auto& [category, rows] : tables->items()) {
    const std::string column = where + "." + category;
    std::vector<TableData>& list = read[category];
    if (rows.is_null()) continue;
    if (!rows.is_array()) return MemberReader::WrongType(column, "an array", rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Json& row = rows[i];
      const std::string cell = column + "[" + std::to_string(i) + "]";
      TableData item;
      if (!row.is_null()) {
        if (!row.is_object()) return MemberReader::WrongType(cell, "an object", row);
        if (Error e = readFields(MemberReader(row, cell), item)) return e;
      }
      list.push_back(std::move(item));
    }
  }
  out = std::move(read);
  return {};
}

// Parses the body and binds it into a copy of `out`, so a failure leaves
// `out` as it was.
template <typename Record, typename Reader>
Error bind(std::string_view body, Record& out, Reader read_fields) {
  Result<Json> doc = parseObject(body);
  if (!doc.ok()) return doc.err;
  Record copy = out;
  if (Error e = read_fields(MemberReader(doc.value, ""), copy)) return e;
  out = std::move(copy);
  return {};
}

// Parses the body as an array of objects and binds each into a fresh
// record; a failure leaves `out` as it was.
template <typename Record>
Error bindList(std::string_view body, std::vector<Record>& out) {
  Result<Json> doc = parseDocument(body);
  if (!doc.ok()) return doc.err;
  if (!doc.value.is_array()) {
    return Error::Msg(std::string("json: expected an array, not ") + doc.value.type_name());
  }
  std::vector<Record> read;
  for (std::size_t i = 0; i < doc.value.size(); ++i) {
    const Json& element = doc.value[i];
    const std::string where = "[" + std::to_string(i) + "]";
    if (!element.is_object()) return MemberReader::WrongType(where, "an object", element);
    Record item;
    if (Error e = readFields(MemberReader(element, where), item)) return e;
    read.push_back(std::move(item));
  }
  out = std::move(read);
  return {};
}

Json bytesJson(const Bytes& b) { return b ? Json(EncodeBase64(*b)) : Json(nullptr); }

// The record's JSON object: every field with a JSON name, in table order.
template <typename Record>
Json fieldsJson(const Record& r) {
  Json j = Json::object();
  for (const Field<Record>& field : FieldTable<Record>::kFields) {
    if (field.json.empty()) continue;
    Json& member = j[std::string(field.json)];
    std::visit(
        [&](auto m) {
          const auto& value = r.*m;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, Identifier>) {
            member = value.str();
          } else if constexpr (std::is_same_v<T, Bytes>) {
            member = bytesJson(value);
          } else {
            member = value;
          }
        },
        field.member);
  }
  return j;
}

// Text that is not valid UTF-8 is written with U+FFFD in place of the bad
// bytes instead of failing.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <typename Record>
std::string arrayJson(const std::vector<Record>& items) {
  Json list = Json::array();
  for (const Record& item : items) list.push_back(fieldsJson(item));
  return Dump(list);
}

}  // namespace

Error BindJson(std::string_view body, Credentials& out) { return bind(body, out, readFields<Credentials>); }
Error BindJson(std::string_view body, Document& out) { return bind(body, out, readFields<Document>); }
Error BindJson(std::string_view body, Asset& out) { return bind(body, out, readFields<Asset>); }
Error BindJson(std::string_view body, MenuLinkPair& out) { return bind(body, out, readFields<MenuLinkPair>); }
Error BindJson(std::string_view body, NavBarItem& out) { return bind(body, out, readFields<NavBarItem>); }
Error BindJson(std::string_view body, TableData& out) { return bind(body, out, readFields<TableData>); }
Error BindJson(std::string_view body, std::vector<MenuLinkPair>& out) { return bindList(body, out); }
Error BindJson(std::string_view body, std::vector<NavBarItem>& out) { return bindList(body, out); }
Error BindJson(std::string_view body, std::vector<Document>& out) { return bindList(body, out); }

Error BindJson(std::string_view body, AdminPage& out) {
  return bind(body, out, [](const MemberReader& in, AdminPage& p) { return readTables(in, p.Tables); });
}

std::string ToJson(const Credentials& c) { return Dump(fieldsJson(c)); }
std::string ToJson(const Document& d) { return Dump(fieldsJson(d)); }
std::string ToJson(const Asset& a) { return Dump(fieldsJson(a)); }
std::string ToJson(const MenuLinkPair& m) { return Dump(fieldsJson(m)); }
std::string ToJson(const NavBarItem& n) { return Dump(fieldsJson(n)); }
std::string ToJson(const TableData& t) { return Dump(fieldsJson(t)); }

std::string ToJson(const AdminPage& p) {
  Json tables = Json::object();
  for (const auto& [category, rows] : p.Tables) {
    Json list = Json::array();
    for (const TableData& row : rows) list.push_back(fieldsJson(row));
    tables[category] = std::move(list);
  }
  Json j = Json::object();
  j["tables"] = std::move(tables);
  return Dump(j);
}

std::string ToJson(const std::vector<MenuLinkPair>& items) { return arrayJson(items); }
std::string ToJson(const std::vector<NavBarItem>& items) { return arrayJson(items); }
std::string ToJson(const std::vector<Document>& items) { return arrayJson(items); }

std::string ErrorObjectJson(const std::map<std::string, std::string>& fields) {
  Json j = Json::object();
  for (const auto& [key, value] : fields) j[key] = value;  // std::map: already in byte order
  const std::string plain = Dump(j);
  // Outside strings compact JSON holds none of these characters, so every
  // one of them is inside a string and may be written as an escape.
  std::string out;
  out.reserve(plain.size());
  for (char c : plain) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace helpers
