/*
 * Prepares a URL for output. normalise strips it, hasAllowedScheme judges the result, and the same
 * view is then encoded, so the text that was checked is the text that is written.
 */
#include "webpages/safe_url.h"

#include "helpers/base/ascii.h"
#include "helpers/base/html.h"

namespace webpages {
namespace {

bool isDroppedSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The URL as a browser reads it: trimmed, without tabs and line breaks. A
// view of the input when nothing inside needs removing (the common case),
// otherwise of `storage`.
std::string_view normalise(std::string_view url, std::string& storage) {
  // Both trimming loops compare as unsigned char; where char is signed, bytes from 0x80 up would
  // be negative and be cut off like spaces.
  std::size_t first = 0;
  std::size_t last = url.size();
  while (first < last && static_cast<unsigned char>(url[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(url[last - 1]) <= 0x20) --last;
  const std::string_view trimmed = url.substr(first, last - first);
  bool clean = true;
  for (char c : trimmed) clean = clean && !isDroppedSpace(c);
  if (clean) return trimmed;
  storage.reserve(trimmed.size());
  for (char c : trimmed) {
    if (!isDroppedSpace(c)) storage.push_back(c);
  }
  return storage;
}

bool hasAllowedScheme(std::string_view url) {
  // A colon ends a scheme only if it comes before any '/', '?' or '#': "/a:b" stops at the slash
  // and counts as relative, while ":x" has an empty scheme and is refused.
  std::size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;  // relative
  const std::string_view scheme = url.substr(0, end);
  return helpers::EqualFoldAscii(scheme, "http") || helpers::EqualFoldAscii(scheme, "https") ||
         helpers::EqualFoldAscii(scheme, "mailto");
}

}  // namespace

void WriteSafeUrlTo(std::string_view raw, const std::function<void(std::string_view)>& out) {
  // `url` may point into this string, so it has to live until the encoding is done.
  std::string storage;
  const std::string_view url = normalise(raw, storage);
  if (!hasAllowedScheme(url)) {
    out(kUnsafeUrlPlaceholder);
    return;
  }
  helpers::EncodeUrl(url, out);
}

std::string SafeUrl(std::string_view raw) {
  std::string out;
  // A quarter more leaves room for escapes; the string still grows if they need more.
  out.reserve(raw.size() + raw.size() / 4);
  WriteSafeUrlTo(raw, [&out](std::string_view part) { out.append(part); });
  return out;
}

}  // namespace webpages
