#include "http/message/form.h"

#include "helpers/base/ascii.h"

namespace http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters a URL carries as they are (RFC 3986's unreserved set).
bool isUnreserved(char c) { return helpers::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

helpers::Result<std::string> PercentDecode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      const int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return helpers::Error::Msg("invalid URL escape \"" + std::string(in.substr(i, 3)) + "\"");
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string PercentEncode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string CanonicalPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const int hi = path[i] == '%' && i + 1 < path.size() ? hexValue(path[i + 1]) : -1;
    const int lo = hi >= 0 && i + 2 < path.size() ? hexValue(path[i + 2]) : -1;
    if (lo < 0) {
      out.push_back(path[i]);
      continue;
    }
    const char c = static_cast<char>(hi * 16 + lo);
    if (isUnreserved(c)) {
      out.push_back(c);
    } else {
      out += {'%', kHex[hi], kHex[lo]};
    }
    i += 2;
  }
  return out;
}

helpers::Result<FormFields> ParseUrlEncoded(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;

    const std::size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), /*plus_is_space=*/true);
    if (!key.ok()) return key.err;
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                               /*plus_is_space=*/true);
    if (!value.ok()) return value.err;
    fields.emplace_back(std::move(key.value), std::move(value.value));
  }
  return fields;
}

std::optional<std::string_view> FirstValue(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace http
