// The parts of an address that the client needs, read with libcurl's URL
// parser so that they agree with what libcurl will send to.
//
// An address without a scheme is read the way libcurl reads one (it guesses
// one from the host). A failure carries libcurl's text for it, e.g. "Bad
// hostname". Pure function; thread-safe once curl_global_init has run.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace ctl {

struct UrlParts {
  std::string host;  // without port or IPv6 brackets; empty when there is none
  std::string path;  // "/" when the address names none
};

helpers::Result<UrlParts> ParseUrl(std::string_view address);

}  // namespace ctl
