/*
 * Fills records from request bodies. Bind dispatches on the media type: JSON goes straight to
 * helpers::BindJson, while both form encodings are first reduced to one FormValues list, which
 * fromForm then walks using the record's field table. BindUpload parses its multipart body itself,
 * because it must keep the file part that readForm drops, and joins the same path for the text
 * fields. Errors are returned at the first failure, and fields bound before it keep their new
 * values.
 */
#include "controller/binding.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "helpers/base/ascii.h"
#include "helpers/json/record_json.h"
#include "helpers/records/record_fields.h"
#include "http/message/form.h"
#include "http/message/multipart.h"

namespace controller {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";

// The text fields of a form body, owned.
class FormValues {
 public:
  FormValues() = default;
  explicit FormValues(http::FormFields fields) : fields_(std::move(fields)) {}

  // The first value under `key`; failing an exact match, the first under a
  // key that differs only in letter case.
  std::optional<std::string_view> Get(std::string_view key) const {
    // The exact search covers the whole list before letter case is relaxed: for "title=a&Title=b",
    // asking for "Title" yields "b" although "title" came first.
    if (auto exact = http::FirstValue(fields_, key)) return exact;
    for (const auto& [name, value] : fields_) {
      if (helpers::EqualFoldAscii(name, key)) return std::string_view(value);
    }
    return std::nullopt;
  }

  void Text(std::string_view key, std::string& field) const {
    if (auto v = Get(key)) field.assign(*v);
  }
  void Bytes(std::string_view key, helpers::Bytes& field) const {
    // A key sent with an empty value still sets the field, to zero bytes, which stays distinct
    // from an absent key.
    if (auto v = Get(key)) field.emplace(*v);
  }
  helpers::Error Integer(std::string_view key, std::int64_t& field) const {
    auto v = Get(key);
    // A number input left blank arrives as an empty value; it counts as absent and keeps the
    // field's old value.
    if (!v || v->empty()) return {};
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // The whole value must be a number in range: "12x" stops at the "x", short of the end, and a
    // value too large for 64 bits sets ec. Parsing into n first leaves the field untouched on
    // failure.
    if (ec != std::errc() || end != v->data() + v->size()) {
      return helpers::Error::Msg("form: \"" + std::string(key) + "\" is not an integer");
    }
    field = n;
    return {};
  }

 private:
  http::FormFields fields_;
};

// Treats whatever is not URL-encoded as multipart, so the caller must have ruled out other media
// types.
helpers::Result<FormValues> readForm(const http::Request& req) {
  if (req.MediaType() == kUrlEncoded) {
    helpers::Result<http::FormFields> fields = http::ParseUrlEncoded(req.body);
    if (!fields.ok()) return fields.err;
    return FormValues(std::move(fields.value));
  }
  helpers::Result<std::vector<http::MultipartPart>> parts = http::ParseMultipart(req);
  if (!parts.ok()) return parts.err;
  http::FormFields fields;
  for (const http::MultipartPart& p : parts.value) {
    // Parts with a file name, even an empty one, are left out, so an uploaded file never lands in
    // a text field.
    if (!p.filename) fields.emplace_back(p.name, std::string(p.content));
  }
  return FormValues(std::move(fields));
}

// Binds every field of the record's table that has a form name, in table
// order; only a malformed integer fails.
template <typename Record>
helpers::Error fromForm(const FormValues& f, Record& out) {
  for (const helpers::Field<Record>& field : helpers::FieldTable<Record>::kFields) {
    if (field.form.empty()) continue;
    // Each table entry holds a pointer to member in a variant; the visit picks the conversion from
    // that member's type at compile time. A type not named here falls to the last branch and must
    // be one that Bytes accepts, or the code does not compile.
    helpers::Error e = std::visit(
        [&](auto member) -> helpers::Error {
          auto& target = out.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) {
            f.Text(field.form, target);
          } else if constexpr (std::is_same_v<T, helpers::Identifier>) {
            if (auto v = f.Get(field.form)) target = helpers::Identifier(std::string(*v));
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return f.Integer(field.form, target);
          } else {
            f.Bytes(field.form, target);
          }
          return {};
        },
        field.member);
    if (e) return e;
  }
  return {};
}

// A map of lists has no form shape: a form binds nothing into it.
helpers::Error fromForm(const FormValues&, helpers::AdminPage&) { return {}; }

helpers::Error unsupportedMediaType(std::string_view type) {
  return helpers::Error::Msg("unsupported media type \"" + std::string(type) + "\"");
}

// For AdminPage the call to fromForm picks the non-template overload, so a well-formed form
// succeeds and changes nothing, while a malformed one still fails in readForm.
template <typename Record>
helpers::Error bindByMediaType(const http::Request& req, Record& out) {
  const std::string type = req.MediaType();
  if (type == kJson) return helpers::BindJson(req.body, out);
  if (type != kUrlEncoded && type != kMultipart) return unsupportedMediaType(type);
  helpers::Result<FormValues> form = readForm(req);
  if (!form.ok()) return form.err;
  return fromForm(form.value, out);
}

}  // namespace

helpers::Error Bind(const http::Request& req, helpers::Credentials& out) { return bindByMediaType(req, out); }
helpers::Error Bind(const http::Request& req, helpers::Document& out) { return bindByMediaType(req, out); }
helpers::Error Bind(const http::Request& req, helpers::Asset& out) { return bindByMediaType(req, out); }
helpers::Error Bind(const http::Request& req, helpers::MenuLinkPair& out) {
  return bindByMediaType(req, out);
}
helpers::Error Bind(const http::Request& req, helpers::NavBarItem& out) { return bindByMediaType(req, out); }
helpers::Error Bind(const http::Request& req, helpers::TableData& out) { return bindByMediaType(req, out); }
helpers::Error Bind(const http::Request& req, helpers::AdminPage& out) { return bindByMediaType(req, out); }

helpers::Error BindUpload(const http::Request& req, helpers::Image& out) {
  if (req.MediaType() != kMultipart) {
    return helpers::Error::Msg("request Content-Type isn't multipart/form-data");
  }
  helpers::Result<std::vector<http::MultipartPart>> parts = http::ParseMultipart(req);
  if (!parts.ok()) return parts.err;
  http::FormFields texts;
  for (const http::MultipartPart& p : parts.value) {
    // A browser sends a file input with no file chosen as an empty part
    // with filename="": that is no file.
    if (!p.filename || p.filename->empty()) {
      texts.emplace_back(p.name, std::string(p.content));
    } else if (p.name == "file" && !out.File) {
      // The first named "file" part wins; later ones, and files under other names, are dropped.
      // The content is not copied here.
      out.File = helpers::FilePart{*p.filename, p.content};
    }
  }
  return fromForm(FormValues(std::move(texts)), out);
}

}  // namespace controller
