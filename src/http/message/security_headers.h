// The headers that every answer of the site carries, whatever produced it
// (a page, a file, an error, a redirect, the router's own 404 or 500).
//
// The content security policy lets a page load scripts, styles, images
// and fetches from its own origin only (inline styles and data: images
// aside), never inside a frame; so HTML that a post body brings along can't
// run a script. Over TLS, Strict-Transport-Security keeps browsers on
// HTTPS. Pure; thread-safe.
#pragma once

#include "http/message/message.h"

namespace http {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'self'; form-action 'self'; object-src 'none'";

// The headers, in a fixed order; Strict-Transport-Security only when `tls`.
Headers SecurityHeaders(bool tls);

}  // namespace http
