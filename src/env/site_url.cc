/*
 * Produces the site's public address and splits such an address into host and port. SiteUrlFromEnv
 * prefers an explicit setting, which must pass checked(), and otherwise joins scheme, domain and
 * port. SiteHostOf goes the other way and fills in the default port that the joined form leaves
 * out; it reports no errors, so its input should already be a checked address.
 */
#include "env/site_url.h"

#include "helpers/base/ascii.h"
#include "helpers/base/environment.h"

namespace env {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The letters of RFC 3986: unreserved, reserved and '%'.
bool isUrlChar(unsigned char c) {
  if (helpers::IsAsciiAlnum(static_cast<char>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

helpers::Error Invalid(std::string_view value, std::string_view reason) {
  return helpers::Error::Msg("invalid " + kSiteUrlVar + " \"" + std::string(value) +
                             "\": " + std::string(reason));
}

helpers::Result<std::string> checked(std::string_view value) {
  std::string_view rest;
  if (startsWith(value, "https://")) {
    rest = value.substr(8);
  } else if (startsWith(value, "http://")) {
    rest = value.substr(7);
  } else {
    return Invalid(value, "want an http:// or https:// address");
  }
  for (unsigned char c : value) {
    if (!isUrlChar(c)) return Invalid(value, "a character that a URL can't hold");
  }
  if (value.find_first_of("?#") != std::string_view::npos) {
    return Invalid(value, "no query or fragment allowed");
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return Invalid(value, "no user name allowed");
  if (authority.empty() || authority.front() == ':') return Invalid(value, "no host");
  std::string out(value);
  if (out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

helpers::Result<std::string> SiteUrlFromEnv(std::string_view domain) {
  const std::string_view given = helpers::EnvOrEmpty(kSiteUrlVar.c_str());
  if (!given.empty()) return checked(given);

  const bool tls = helpers::EnvOrEmpty("SSL_MODE") == "ON";
  const std::string_view port = helpers::EnvOrEmpty("HOST_PORT");
  std::string url = tls ? "https://" : "http://";
  url += domain;
  if (!port.empty() && port != (tls ? "443" : "80")) {
    url += ':';
    url += port;
  }
  return url;
}

SiteHost SiteHostOf(std::string_view site_url) {
  SiteHost out;
  const bool tls = startsWith(site_url, "https://");
  const std::size_t start = site_url.find("://");
  std::string_view authority = start == std::string_view::npos ? site_url : site_url.substr(start + 3);
  authority = authority.substr(0, authority.find('/'));
  std::size_t colon = authority.rfind(':');
  // A `]` after the last colon means the colon belongs to the address: `[::1]` has no port, while
  // `[::1]:8080` splits at its last colon into `[::1]` and `8080`.
  if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;  // inside an IPv6 literal
  }
  out.host = std::string(authority.substr(0, colon));
  for (char& c : out.host) c = helpers::LowerAscii(c);
  out.port =
      colon == std::string_view::npos ? (tls ? "443" : "80") : std::string(authority.substr(colon + 1));
  return out;
}

}  // namespace env
