// Content codings: which answers compress, what a client accepts, and the
// gzip (zlib) and brotli encoders.
//
// Plain functions; thread-safe. The encoders return the coded bytes, or
// nothing when the library fails (the caller then serves the identity).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

enum class Coding { kIdentity, kGzip, kBrotli };

// The token of a coding as in Content-Encoding ("" for the identity).
std::string_view CodingName(Coding coding);

// Text answers: text/*, JSON, JavaScript, XML (+xml, SVG among them).
bool IsCompressibleType(std::string_view content_type);

// The coding to send, given the request's Accept-Encoding (absent: the
// identity) and which coded forms exist. Of the acceptable ones, the
// highest q wins, brotli before gzip at equal q; q=0 refuses a coding;
// "*" stands for every coding not named; unknown codings are ignored. When
// nothing acceptable exists the identity is sent.
Coding ChooseCoding(std::optional<std::string_view> accept_encoding, bool have_gzip, bool have_brotli);

std::optional<std::string> GzipEncode(std::string_view bytes, int level);
std::optional<std::string> BrotliEncode(std::string_view bytes, int quality);

}  // namespace http
