/*
 * Looks up and edits headers kept as a plain list in which a name may repeat. Header lookups scan
 * from the front, ignore ASCII case and stop at the first match; the cookie lookup goes on to the
 * next Cookie header when one holds no usable pair. The views that header and parameter lookups
 * return point into the message's own strings, so changing those entries can invalidate them.
 */
#include "http/message/message.h"

#include <algorithm>

#include "helpers/base/ascii.h"
#include "helpers/base/text.h"
#include "http/message/form.h"

namespace http {

namespace {

// A token character of a header (the set a cookie name may use).
bool isTokenChar(char c) {
  if (helpers::IsAsciiAlnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Printable ASCII minus the bytes that would end or escape a value. Spaces
// and commas inside a value are tolerated: browsers send them.
bool isCookieValueChar(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// The value of `name` in one "a=1; b=2" list, if a well-formed pair has it.
std::optional<std::string> findCookie(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    std::string_view pair = helpers::Trim(list.substr(0, semi));
    // Moves on before any check, so that each "continue" below goes to the next pair instead of
    // repeating this one.
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);

    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = helpers::Trim(pair.substr(0, eq));
    if (key != name) continue;

    std::string_view value = helpers::Trim(pair.substr(eq + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // A pair that fails here or in decoding is passed over, so a later pair of the same name can
    // still supply the value.
    if (!std::all_of(value.begin(), value.end(), isCookieValueChar)) continue;
    auto decoded = PercentDecode(value, /*plus_is_space=*/true);
    if (!decoded.ok()) continue;
    return std::move(decoded.value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (helpers::EqualFoldAscii(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  // An empty name would otherwise match a pair such as "=x".
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return std::nullopt;
  for (const auto& [key, value] : headers) {
    if (!helpers::EqualFoldAscii(key, "Cookie")) continue;
    if (auto found = findCookie(value, name)) return found;
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::Param(std::string_view name) const {
  const auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string Request::MediaType() const {
  const auto type = Header("Content-Type");
  if (!type) return {};
  // "Text/HTML; charset=utf-8" ends up as "text/html". Without a ";" the whole value is taken.
  std::string out(helpers::Trim(type->substr(0, type->find(';'))));
  std::transform(out.begin(), out.end(), out.begin(), helpers::LowerAscii);
  return out;
}

void Response::SetHeader(std::string name, std::string value) {
  // Has to come first: the append moves the name away, and a later removal would erase the new
  // header as well.
  RemoveHeader(name);
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::RemoveHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return helpers::EqualFoldAscii(h.first, name); });
}

void Response::AddHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (helpers::EqualFoldAscii(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void Response::AddToList(std::string_view name, std::string_view token) {
  for (auto& [key, value] : headers) {
    if (!helpers::EqualFoldAscii(key, name)) continue;
    // Views into the value, which therefore changes only after the loop. "Accept, Cookie" stays as
    // it is for the token "cookie" and becomes "Accept, Cookie, Origin" for "Origin". Only the
    // first header of the name is searched and extended.
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (helpers::EqualFoldAscii(item, token)) return;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    value += value.empty() ? "" : ", ";
    value += token;
    return;
  }
  headers.emplace_back(std::string(name), std::string(token));
}

void Response::Send(int code, std::string content_type, helpers::Body bytes) {
  status = code;
  // An empty type leaves an earlier Content-Type in place; other headers are kept either way.
  if (!content_type.empty()) SetHeader("Content-Type", std::move(content_type));
  body = std::move(bytes);
}

}  // namespace http
