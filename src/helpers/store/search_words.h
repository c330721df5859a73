// FtsMatch: the full-text query that finds what a reader typed.
//
// The words are split at white space and control characters. Each word
// becomes one quoted string of the query language (a double quote inside
// it doubled), so nothing the reader types is read as syntax: AND, OR,
// NOT, NEAR, column filters, parentheses, a star or a lone quote are only
// characters to look for. A word of ASCII punctuation alone has nothing
// to find and is dropped. The strings are joined by spaces, so every word
// must match; the last one also matches as the start of a longer word
// ("gard" finds "garden") when it has at least kPrefixMinimum characters.
// Empty when no word is left. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace helpers {

inline constexpr std::size_t kPrefixMinimum = 3;

std::string FtsMatch(std::string_view words);

}  // namespace helpers
