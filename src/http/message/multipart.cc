/*
 * Turns a form body into named parts in three steps: Delimiter reads the boundary from the
 * Content-Type, SplitParts cuts the body at it, and ParsePart separates each piece's headers from
 * its content. ParseParameterized serves both the request's Content-Type and a part's
 * Content-Disposition. Broken structure fails the whole body, whereas a part that isn't form-data
 * with a non-empty name is left out of the result.
 */
#include "http/message/multipart.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "helpers/base/ascii.h"
#include "helpers/base/text.h"
#include "http/message/form.h"

namespace http {

namespace {

helpers::Error Fail(std::string_view what) { return helpers::Error::Msg("multipart: " + std::string(what)); }

bool IsTokenChar(char c) {
  if (helpers::IsAsciiAlnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header value of the form `value *( ";" name "=" ( token / quoted-string ) )`,
// as in Content-Type and Content-Disposition. Parameter names are kept
// lower-cased; quoted values arrive unquoted.
struct ParameterizedValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> parameters;

  // The first match wins when a parameter repeats. The comparison is exact, so the name must be
  // passed in lower case. The pointer lasts as long as this object.
  const std::string* Find(std::string_view name) const {
    for (const auto& [key, text] : parameters) {
      if (key == name) return &text;
    }
    return nullptr;
  }
};

// Takes the text up to the first ";" as the value, then reads one name=value pair per turn. From
// form-data; name="a;b" it gets the value "form-data" and the parameter "a;b", since the quoted
// branch reads past the inner ";". A trailing ";" is accepted; an empty value, a blank before "="
// or stray text after a parameter gives nullopt.
std::optional<ParameterizedValue> ParseParameterized(std::string_view text) {
  ParameterizedValue out;
  const std::size_t semi = text.find(';');
  out.value = std::string(helpers::Trim(text.substr(0, semi)));
  std::transform(out.value.begin(), out.value.end(), out.value.begin(), helpers::LowerAscii);
  if (out.value.empty()) return std::nullopt;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (true) {
    rest = helpers::Trim(rest);
    if (rest.empty()) return out;
    std::size_t n = 0;
    while (n < rest.size() && IsTokenChar(rest[n])) ++n;
    if (n == 0 || n >= rest.size() || rest[n] != '=') return std::nullopt;
    std::string name(rest.substr(0, n));
    std::transform(name.begin(), name.end(), name.begin(), helpers::LowerAscii);
    rest.remove_prefix(n + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the string: "a\"b" yields a"b.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      if (i >= rest.size()) return std::nullopt;  // no closing quote
      rest.remove_prefix(i + 1);
    } else {
      std::size_t m = 0;
      while (m < rest.size() && IsTokenChar(rest[m])) ++m;
      value = std::string(rest.substr(0, m));
      rest.remove_prefix(m);
    }
    out.parameters.emplace_back(std::move(name), std::move(value));
    rest = helpers::Trim(rest);
    if (rest.empty()) return out;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
  }
}

// 1 to 70 characters of the boundary alphabet, not ending in a space.
bool IsValidBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
  return std::all_of(boundary.begin(), boundary.end(), [](char c) {
    if (helpers::IsAsciiAlnum(c)) return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
  });
}

// The "--boundary" delimiter from the request's Content-Type.
helpers::Result<std::string> Delimiter(const Request& req) {
  const auto content_type = req.Header("Content-Type");
  if (!content_type) return Fail("request has no Content-Type");
  const auto parsed = ParseParameterized(*content_type);
  if (!parsed) return Fail("Content-Type can't be parsed");
  if (parsed->value != "multipart/form-data") return Fail("Content-Type is not multipart/form-data");
  const std::string* boundary = parsed->Find("boundary");
  if (boundary == nullptr) return Fail("no boundary in Content-Type");
  // A quoted parameter can hold characters outside the token set, so the boundary is checked
  // before it is used to search the body.
  if (!IsValidBoundary(*boundary)) return Fail("invalid boundary in Content-Type");
  return "--" + *boundary;
}

// The raw parts of `body` between its delimiters (each part's headers, a
// blank line and its content), or an error when the closing delimiter is
// missing.
helpers::Result<std::vector<std::string_view>> SplitParts(std::string_view body,
                                                          const std::string& delimiter) {
  const helpers::Error truncated = Fail("body is truncated (no closing boundary)");
  // The first delimiter opens the body or a line (after a preamble).
  std::size_t at = 0;
  // Tests position 0 only. A body without a preamble has no line break before its first delimiter,
  // so the search below would miss it.
  if (body.rfind(delimiter, 0) == 0) {
    at = delimiter.size();
  } else {
    at = body.find("\r\n" + delimiter);
    if (at == std::string_view::npos) return truncated;
    at += 2 + delimiter.size();
  }
  // The line break before a delimiter belongs to the delimiter. Searching for both together keeps
  // it out of the part's content.
  const std::string next = "\r\n" + delimiter;
  std::vector<std::string_view> parts;
  // With the boundary "X", the body "--X\r\nh\r\n--X--" starts with "at" at 3. The line break
  // moves it to 5, the next delimiter is found at 6, so the part is "h", and "at" becomes 6 + 5 =
  // 11, where "--" ends the loop.
  while (true) {
    // "at" is just past a delimiter and at most the body's size, as compare requires; beyond that
    // it would throw. Whatever follows the closing delimiter is ignored.
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    // Blanks may pad the delimiter's line.
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.compare(at, 2, "\r\n") != 0) return truncated;
    at += 2;
    const std::size_t end = body.find(next, at);
    if (end == std::string_view::npos) return truncated;
    parts.push_back(body.substr(at, end - at));
    at = end + next.size();
  }
}

struct RawPart {
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view content;

  std::optional<std::string_view> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (helpers::EqualFoldAscii(key, name)) return value;
    }
    return std::nullopt;
  }
};

// Reads header lines up to the first empty one and takes all that follows as content, line breaks
// included. A part that starts with the empty line has no headers and still parses. A line that
// begins with a blank, or has one before its colon, fails, because a blank is no token character.
std::optional<RawPart> ParsePart(std::string_view raw) {
  RawPart part;
  while (true) {
    const std::size_t eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;  // no blank line after the headers
    const std::string_view line = raw.substr(0, eol);
    raw.remove_prefix(eol + 2);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::nullopt;
    part.headers.emplace_back(name, helpers::Trim(line.substr(colon + 1)));
  }
  part.content = raw;
  return part;
}

// The file name of a part: "filename", else the UTF-8 form of "filename*"
// (charset'language'percent-encoded).
std::optional<std::string> FileName(const ParameterizedValue& disposition) {
  // A plain "filename" wins even when it is empty.
  if (const std::string* plain = disposition.Find("filename")) return *plain;
  const std::string* extended = disposition.Find("filename*");
  if (extended == nullptr) return std::nullopt;
  const std::string_view value = *extended;
  // In UTF-8''a%20b.txt the second quote is at 6, so the rest, "a%20b.txt", decodes to "a b.txt".
  // With no quote at all, npos + 1 wraps to 0 and the second search fails like the first.
  const std::size_t second_quote = value.find('\'', value.find('\'') + 1);
  if (second_quote == std::string_view::npos) return std::nullopt;
  auto decoded = PercentDecode(value.substr(second_quote + 1));
  // The part itself is kept, only without a file name.
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

helpers::Result<std::vector<MultipartPart>> ParseMultipart(const Request& req) {
  auto delimiter = Delimiter(req);
  if (!delimiter.ok()) return delimiter.err;

  auto raw_parts = SplitParts(req.body, delimiter.value);
  if (!raw_parts.ok()) return raw_parts.err;
  // Reached when the body's first delimiter is already the closing one, as in "--X--".
  if (raw_parts.value.empty()) return Fail("no parts found in body");

  std::vector<MultipartPart> parts;
  parts.reserve(raw_parts.value.size());
  for (const std::string_view raw : raw_parts.value) {
    const auto parsed = ParsePart(raw);
    if (!parsed) return Fail("malformed part headers");

    const auto disposition_field = parsed->Header("Content-Disposition");
    if (!disposition_field) continue;
    const auto disposition = ParseParameterized(*disposition_field);
    if (!disposition || disposition->value != "form-data") continue;
    const std::string* name = disposition->Find("name");
    if (name == nullptr || name->empty()) continue;

    MultipartPart part;
    part.name = *name;
    part.filename = FileName(*disposition);
    // Stays empty when the part states no type; no default is filled in.
    if (const auto type = parsed->Header("Content-Type")) part.content_type = std::string(*type);
    part.content = parsed->content;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace http
