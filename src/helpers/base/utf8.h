// Well-formed UTF-8, one sequence at a time.
//
// A sequence is well-formed when it has the length its lead byte announces,
// its continuation bytes are 10xxxxxx, and it is not an overlong form, a
// surrogate or above U+10FFFF. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace helpers {

// The byte length of the well-formed sequence at the start of `text` (1 for
// an ASCII byte), or 0 when none starts there or `text` is empty. `code`,
// when given, receives the sequence's code point.
std::size_t Utf8SequenceLength(std::string_view text, char32_t* code = nullptr);

}  // namespace helpers
