// Standard Base64 (RFC 4648 alphabet, "=" padding) for the byte members of
// the records' JSON form.
//
// Decoding is strict: the input length must be a multiple of four, only the
// alphabet may appear, and "=" only as the one or two last characters. Line
// breaks and blanks are refused like any other stray byte. A failure names
// the offending byte, e.g. "not valid Base64 at byte 3". Pure functions;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace helpers {

std::string EncodeBase64(std::string_view bytes);

Result<std::string> DecodeBase64(std::string_view text);

}  // namespace helpers
