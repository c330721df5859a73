// The JSON binder of every record, and the error object.
//   - Binding any text succeeds or fails with a message; it never throws.
//   - A failed bind leaves the record exactly as it was.
//   - What binds, written back and bound again, gives the same record.
//   - The error object of any text is JSON that reads back to the same
//     text and holds no raw <, > or &.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helpers/json/record_json.h"

namespace {

// A record filled with values no JSON text could have produced by accident.
template <typename Record>
Record Prefilled();

template <>
helpers::Credentials Prefilled() {
  return {"user\x01", "pass\x01"};
}
template <>
helpers::Document Prefilled() {
  helpers::Document d;
  d.Row = -7;
  d.Ident = helpers::Identifier("id\x01");
  d.Title = "t\x01";
  d.Body = "b\x01";
  return d;
}
template <>
helpers::Asset Prefilled() {
  return {"n\x01", std::string("\0\x01", 2)};
}
template <>
helpers::MenuLinkPair Prefilled() {
  return {"l\x01", "t\x01"};
}
template <>
helpers::NavBarItem Prefilled() {
  return {std::string("\xff", 1), "l\x01", "r\x01"};
}
template <>
helpers::TableData Prefilled() {
  return {"d\x01", "l\x01"};
}
template <>
helpers::AdminPage Prefilled() {
  helpers::AdminPage p;
  p.Tables["c\x01"].push_back({"d\x01", "l\x01"});
  return p;
}

template <typename Record>
void Check(std::string_view text) {
  Record record = Prefilled<Record>();
  const std::string before = helpers::ToJson(record);
  const helpers::Error err = helpers::BindJson(text, record);
  if (err) {
    if (err.message().empty()) std::abort();
    if (helpers::ToJson(record) != before) std::abort();
    return;
  }
  const std::string written = helpers::ToJson(record);
  Record again{};
  if (helpers::BindJson(written, again)) std::abort();
  if (helpers::ToJson(again) != written) std::abort();
}

void CheckErrorObject(std::string_view text) {
  const std::map<std::string, std::string> fields{{"Error", std::string(text)}, {"msg", "x"}};
  const std::string out = helpers::ErrorObjectJson(fields);
  if (out.find_first_of("<>&") != std::string::npos) std::abort();
  const auto parsed = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || parsed.size() != 2) std::abort();
  // Valid UTF-8 must come back unchanged; invalid bytes are replaced.
  bool utf8 = true;
  try {
    (void)nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    utf8 = false;
  }
  if (utf8 && parsed["Error"].get<std::string>() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<helpers::Credentials>(text);
  Check<helpers::Document>(text);
  Check<helpers::Asset>(text);
  Check<helpers::MenuLinkPair>(text);
  Check<helpers::NavBarItem>(text);
  Check<helpers::TableData>(text);
  Check<helpers::AdminPage>(text);
  CheckErrorObject(text);
  return 0;
}
