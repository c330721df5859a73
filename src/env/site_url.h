// SITE_URL: the site's public address, for links that leave the page
// (the feed, the sitemap, robots.txt).
//
// Read at each call. When SITE_URL is set it must be an absolute http or
// https address: a host, an optional port and an optional path, with no
// query, fragment, user part, white space or quote; the result is that
// address with the scheme and host in lower case and without a trailing
// slash ("https://example.org", "https://example.org/site"). Otherwise
// the error `invalid SITE_URL "VALUE": want an absolute http or https
// address such as https://example.org`.
//
// When it is unset or empty, the address is made from the cookie domain
// `domain`, the serving scheme (https when SSL_MODE is "ON") and
// ":HOST_PORT" unless that is the scheme's default port.
// Reading the environment is safe while nobody changes it.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace env {

inline const std::string kSiteUrlVar = "SITE_URL";

helpers::Result<std::string> SiteUrlFromEnv(std::string_view domain);

}  // namespace env
