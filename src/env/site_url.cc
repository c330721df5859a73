#include "env/site_url.h"

#include "helpers/base/environment.h"

namespace env {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '.';
}

// Bytes that may stand in the path of an address written into XML, HTML
// and robots.txt without changing its meaning there.
bool IsPathChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return false;
  switch (c) {
    case '"': case '\'': case '<': case '>': case '\\': case '?': case '#': case '`':
    case '{': case '}': case '|': case '^': case '@':
      return false;
    default:
      return true;
  }
}

helpers::Error Invalid(std::string_view value) {
  return helpers::Error::Msg("invalid " + kSiteUrlVar + " \"" + std::string(value) +
                        "\": want an absolute http or https address such as https://example.org");
}

helpers::Result<std::string> Parse(std::string_view value) {
  std::string url;
  std::string_view rest;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (value.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) same = Lower(value[i]) == scheme[i];
    if (same) {
      url = scheme;
      rest = value.substr(scheme.size());
      break;
    }
  }
  if (url.empty()) return Invalid(value);

  std::size_t at = 0;
  while (at < rest.size() && IsHostChar(rest[at])) url += Lower(rest[at++]);
  if (at == 0 || rest[0] == '.' || rest[0] == '-') return Invalid(value);
  if (at < rest.size() && rest[at] == ':') {
    const std::size_t digits = ++at;
    while (at < rest.size() && IsDigit(rest[at])) ++at;
    if (at == digits || at - digits > 5) return Invalid(value);
    url += ':';
    url.append(rest.substr(digits, at - digits));
  }
  if (at < rest.size() && rest[at] != '/') return Invalid(value);
  for (; at < rest.size(); ++at) {
    if (!IsPathChar(rest[at])) return Invalid(value);
    url += rest[at];
  }
  while (url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

helpers::Result<std::string> SiteUrlFromEnv(std::string_view domain) {
  const std::string_view value = helpers::EnvOrEmpty(kSiteUrlVar.c_str());
  if (!value.empty()) return Parse(value);
  const bool tls = helpers::EnvOrEmpty("SSL_MODE") == "ON";
  const std::string_view port = helpers::EnvOrEmpty("HOST_PORT");
  std::string url = tls ? "https://" : "http://";
  url.append(domain);
  if (!port.empty() && port != (tls ? "443" : "80")) {
    url += ':';
    url.append(port);
  }
  return url;
}

}  // namespace env
