// The site's public address: scheme, host and optional port (and path
// prefix) under which visitors reach it, with no trailing slash, such as
// "https://example.org" or "http://localhost:8080". Pages use it for their
// canonical and OpenGraph links; feeds and sitemaps for absolute links.
//
// SITE_URL, when set, is taken as given after checking it: an http or https
// address with a host, made only of URL characters, with no query, fragment
// or credentials; one
// trailing slash is dropped. Otherwise the address is built from the cookie
// domain, the serving scheme (https when SSL_MODE is "ON") and HOST_PORT,
// whose ":port" is left out when it is the scheme's default (80 or 443).
// A bad SITE_URL is the error `invalid SITE_URL "VALUE": <reason>`.
// Reads the environment at each call; safe while nobody changes it.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace env {

inline const std::string kSiteUrlVar = "SITE_URL";

helpers::Result<std::string> SiteUrlFromEnv(std::string_view domain);

// The host and port of a checked site address: "https://Example.org:8443/x"
// gives {"example.org", "8443"}; without a port, the scheme's (443 or 80).
// The host is lower case; an IPv6 literal keeps its brackets.
struct SiteHost {
  std::string host;
  std::string port;
};
SiteHost SiteHostOf(std::string_view site_url);

}  // namespace env
