#include "http/cache/encoding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>

#include "helpers/base/ascii.h"
#include "helpers/base/text.h"

namespace http {

namespace {

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && helpers::EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

// A q-value in thousandths; a malformed one counts as 0 (refused).
int parseQ(std::string_view params) {
  int q = 1000;
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view p = helpers::Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    p.remove_prefix(2);
    if (p.empty() || (p[0] != '0' && p[0] != '1')) return 0;
    int whole = p[0] - '0';
    int frac = 0;
    int digits = 0;
    if (p.size() > 1) {
      if (p[1] != '.') return 0;
      for (char c : p.substr(2)) {
        if (c < '0' || c > '9' || digits == 3) return 0;
        frac = frac * 10 + (c - '0');
        ++digits;
      }
    }
    for (; digits < 3; ++digits) frac *= 10;
    q = whole * 1000 + frac;
    return q > 1000 ? 0 : q;
  }
  return q;
}

}  // namespace

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kGzip: return "gzip";
    case Coding::kBrotli: return "br";
    case Coding::kIdentity: break;
  }
  return "";
}

bool IsCompressibleType(std::string_view content_type) {
  std::string_view type = helpers::Trim(content_type.substr(0, content_type.find(';')));
  if (startsWithFold(type, "text/")) return true;
  if (!startsWithFold(type, "application/") && !startsWithFold(type, "image/")) return false;
  const std::size_t slash = type.find('/');
  const std::string_view sub = type.substr(slash + 1);
  if (helpers::EqualFoldAscii(sub, "svg+xml")) return true;
  if (startsWithFold(type, "image/")) return false;
  const std::size_t plus = sub.rfind('+');
  const std::string_view suffix = plus == std::string_view::npos ? sub : sub.substr(plus + 1);
  return helpers::EqualFoldAscii(suffix, "json") || helpers::EqualFoldAscii(suffix, "xml") ||
         helpers::EqualFoldAscii(sub, "javascript");
}

Coding ChooseCoding(std::optional<std::string_view> accept_encoding, bool have_gzip, bool have_brotli) {
  if (!accept_encoding || (!have_gzip && !have_brotli)) return Coding::kIdentity;
  int gzip_q = -1;
  int br_q = -1;
  int star_q = -1;
  std::string_view list = *accept_encoding;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = helpers::Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const std::size_t semi = item.find(';');
    const std::string_view name = helpers::Trim(item.substr(0, semi));
    const int q = semi == std::string_view::npos ? 1000 : parseQ(item.substr(semi + 1));
    if (helpers::EqualFoldAscii(name, "gzip") || helpers::EqualFoldAscii(name, "x-gzip")) {
      gzip_q = std::max(gzip_q, q);
    } else if (helpers::EqualFoldAscii(name, "br")) {
      br_q = std::max(br_q, q);
    } else if (name == "*") {
      star_q = std::max(star_q, q);
    }
  }
  if (gzip_q < 0) gzip_q = star_q;
  if (br_q < 0) br_q = star_q;
  if (!have_gzip) gzip_q = 0;
  if (!have_brotli) br_q = 0;
  if (br_q > 0 && br_q >= gzip_q) return Coding::kBrotli;
  if (gzip_q > 0) return Coding::kGzip;
  return Coding::kIdentity;
}

std::optional<std::string> GzipEncode(std::string_view bytes, int level) {
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> BrotliEncode(std::string_view bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace http
