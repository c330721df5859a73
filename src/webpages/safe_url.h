// SafeUrl: a value for a whole href or src attribute.
//
// Leading and trailing spaces and control characters are trimmed and tabs
// and line breaks removed, as a browser would. A URL with a scheme other
// than http, https or mailto (any letter case) becomes "#"; a relative URL
// passes. Characters not allowed in a URL are then percent-encoded (UTF-8
// bytes one by one; an existing %XX is kept) and the result is escaped for
// a quoted HTML attribute. Pure function; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace webpages {

inline constexpr std::string_view kUnsafeUrlPlaceholder = "#";

std::string SafeUrl(std::string_view url);

// The same text, handed to `out` in consecutive pieces as it is made,
// without building it as one string first.
void WriteSafeUrlTo(std::string_view url, const std::function<void(std::string_view)>& out);

}  // namespace webpages
