/*
 * Turns a multipart/form-data request into a list of named form parts. Delimiter gets the
 * separator from the request's Content-Type, restinio splits the body by it and parses each piece,
 * and FileName picks the file name from a part's Content-Disposition. A fault in the request's own
 * framing or in a part's headers fails the whole parse, while a well-formed part that isn't a
 * named form field is left out.
 */
#include "http/multipart.h"

// The multipart helpers define non-inline functions: include them in this
// translation unit only.
#include <restinio/helpers/http_field_parsers/content-disposition.hpp>
#include <restinio/helpers/http_field_parsers/content-type.hpp>
#include <restinio/helpers/multipart_body.hpp>

#include "http/form.h"

namespace http {

namespace {

namespace hfp = restinio::http_field_parsers;
namespace mp = restinio::multipart_body;

helpers::Error Fail(std::string_view what) { return helpers::Error::Msg("multipart: " + std::string(what)); }

// The "--boundary" delimiter from the request's Content-Type.
helpers::Result<std::string> Delimiter(const Request& req) {
  const auto content_type = req.Header("Content-Type");
  if (!content_type) return Fail("request has no Content-Type");
  const auto parsed = hfp::content_type_value_t::try_parse(*content_type);
  if (!parsed) return Fail("Content-Type can't be parsed");
  const auto& media = parsed->media_type;
  if (media.type != "multipart" || media.subtype != "form-data") {
    return Fail("Content-Type is not multipart/form-data");
  }
  const auto boundary = hfp::find_first(media.parameters, "boundary");
  if (!boundary) return Fail("no boundary in Content-Type");
  // check_boundary_value returns an error when the boundary breaks the syntax rules, so a set
  // result means refusal.
  if (mp::check_boundary_value(*boundary)) return Fail("invalid boundary in Content-Type");
  return "--" + std::string(*boundary);
}

// The file name of a part: "filename", else the UTF-8 form of "filename*"
// (charset'language'percent-encoded).
std::optional<std::string> FileName(const hfp::content_disposition_value_t& disposition) {
  // The plain form wins whenever it is present, even if empty; an empty name is then returned as
  // such, not as nullopt.
  if (const auto plain = hfp::find_first(disposition.parameters, "filename")) {
    return std::string(*plain);
  }
  const auto extended = hfp::find_first(disposition.parameters, "filename*");
  if (!extended) return std::nullopt;
  const std::string_view value = *extended;
  // In UTF-8''a%20b.txt the second quote is at index 6, so decoding starts at 7 and gives "a
  // b.txt". Without any quote, npos + 1 wraps to 0 and the second search fails too, which ends in
  // nullopt.
  const std::size_t second_quote = value.find('\'', value.find('\'') + 1);
  if (second_quote == std::string_view::npos) return std::nullopt;
  auto decoded = PercentDecode(value.substr(second_quote + 1));
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

helpers::Result<std::vector<MultipartPart>> ParseMultipart(const Request& req) {
  auto delimiter = Delimiter(req);
  if (!delimiter.ok()) return delimiter.err;

  const std::string_view body = req.body;
  const auto raw_parts = mp::split_multipart_body(body, delimiter.value);
  if (raw_parts.empty()) {
    // An empty split has two causes. The closing mark is the delimiter plus two hyphens, "--x--"
    // for boundary x; if it is nowhere in the body, the upload was cut short.
    if (body.find(delimiter.value + "--") == std::string_view::npos) {
      return Fail("body is truncated (no closing boundary)");
    }
    return Fail("no parts found in body");
  }

  std::vector<MultipartPart> parts;
  parts.reserve(raw_parts.size());
  for (const std::string_view raw : raw_parts) {
    auto parsed = mp::try_parse_part(raw);
    if (!parsed) return Fail("malformed part headers");

    const auto disposition_field = parsed->fields.opt_value_of(restinio::http_field::content_disposition);
    // From here on an unsuitable part is skipped, not an error, so the result can be an empty list
    // although the body had parts.
    if (!disposition_field) continue;
    const auto disposition = hfp::content_disposition_value_t::try_parse(*disposition_field);
    if (!disposition || disposition->value != "form-data") continue;
    const auto name = hfp::find_first(disposition->parameters, "name");
    if (!name || name->empty()) continue;

    MultipartPart part;
    part.name = std::string(*name);
    part.filename = FileName(*disposition);
    // A part without its own Content-Type keeps the field's initial value; no default type is
    // filled in here.
    if (const auto type = parsed->fields.opt_value_of(restinio::http_field::content_type)) {
      part.content_type = std::string(*type);
    }
    part.content = parsed->body;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace http
