// ContentHash: a short name for a file's content, the leading hex digits of
// its SHA-256. Used for strong entity tags and for the version in static
// file URLs.
//
// Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace helpers {

// The first `length` lower-case hex digits (at most 64) of the SHA-256 of
// `bytes`.
std::string ContentHash(std::string_view bytes, std::size_t length = 16);

}  // namespace helpers
