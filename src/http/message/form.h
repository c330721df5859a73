// Request bodies as forms, and percent-decoding.
//
// Pure functions over bytes the caller owns; thread-safe. Malformed escapes
// are errors, never exceptions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/base/error.h"

namespace http {

// Percent-decodes `in`; with `plus_is_space`, '+' becomes ' ' (form bodies).
helpers::Result<std::string> PercentDecode(std::string_view in, bool plus_is_space = false);

// Percent-encodes `in` for a path segment or a query value: the unreserved
// characters (letters, digits, "-._~") stay, every other byte becomes %XX.
std::string PercentEncode(std::string_view in);

// The one spelling of a URL path among those that mean the same: escapes
// of unreserved characters (letters, digits, "-", ".", "_", "~") decoded,
// the hex digits of every other escape in upper case ("%6ddb.min.css" and
// "mdb.min.css" are one path; "%2f" stays an escape, "%2F"). A malformed
// escape is left as it is.
std::string CanonicalPath(std::string_view path);

// An application/x-www-form-urlencoded body: pairs in order.
using FormFields = std::vector<std::pair<std::string, std::string>>;
helpers::Result<FormFields> ParseUrlEncoded(std::string_view body);

// The first value of `name`, if present.
std::optional<std::string_view> FirstValue(const FormFields& fields, std::string_view name);

}  // namespace http
