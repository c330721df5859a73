// HTML output primitives for the Markdown renderer: escaping of text and
// attribute values, URL encoding, and the rule that decides which links
// open in a new tab.
//
// Pure functions; thread-safe. They append to a caller-owned string.
#pragma once

#include <string>
#include <string_view>

namespace helpers::md {

// Escapes &, <, > and " so the text is safe both in element content and
// in a double-quoted attribute value.
void AppendEscaped(std::string& out, std::string_view text);

// A URL for an href or src attribute: bytes that may not appear in a URL
// are percent-encoded (existing %XX sequences are kept), and & becomes &amp;.
void AppendEscapedUrl(std::string& out, std::string_view url);

// Relative destinations stay in the page: empty, "#...", "/..." but not
// "//...", "./..." and "../...". Every other link opens in a new tab.
bool IsRelativeUrl(std::string_view url);

}  // namespace helpers::md
