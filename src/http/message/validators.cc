/*
 * Builds entity tags and HTTP dates, compares them with what a client sends back, and cuts a
 * finished answer down to one byte range. NotModified reads the request alone, through
 * EtagListMatches and ParseHttpDate, against validators handed in by the caller. ApplyRange
 * instead reads ETag and Last-Modified from the response, so those headers and the whole body must
 * be in place before it is called. The functions share only constant tables.
 */
#include "http/message/validators.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "helpers/base/ascii.h"
#include "helpers/base/content_hash.h"
#include "helpers/base/text.h"

namespace http {

namespace {

// Indexed by tm_wday, which counts from Sunday as 0. Fixed English names keep the dates
// independent of the process locale.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Drops the weak mark but keeps the quotes: W/"a" and "a" both give "a" in quotes.
std::string_view opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

// Takes plain digits only, so a sign or a space fails. Eighteen digits stay below 10^18, which
// fits 64 bits, so the sum can't overflow; a longer number is refused. `out` may hold a partial
// value after a failure.
bool parseDigits(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

struct Range {
  std::size_t first = 0;
  std::size_t count = 0;
};

// kIgnore leaves the full answer, kOne means `out` was filled with at least one byte, and
// kUnsatisfiable becomes 416.
enum class RangeKind { kIgnore, kOne, kUnsatisfiable };

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `size` bytes.
RangeKind parseRange(std::string_view text, std::size_t size, Range& out) {
  text = helpers::Trim(text);
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size() || !helpers::EqualFoldAscii(text.substr(0, kUnit.size()), kUnit)) {
    return RangeKind::kIgnore;
  }
  text = helpers::Trim(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return RangeKind::kIgnore;
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return RangeKind::kIgnore;
  const std::string_view a = helpers::Trim(text.substr(0, dash));
  const std::string_view b = helpers::Trim(text.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (a.empty()) {  // the last n bytes
    if (!parseDigits(b, last)) return RangeKind::kIgnore;
    if (last == 0 || size == 0) return RangeKind::kUnsatisfiable;
    // Asking for more than there is gives the whole body. With size 1000, "bytes=-300" gives first
    // 700, count 300; "bytes=-5000" gives first 0, count 1000.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(last, size));
    out = Range{size - n, n};
    return RangeKind::kOne;
  }
  if (!parseDigits(a, first)) return RangeKind::kIgnore;
  if (b.empty()) {
    // An open end is the largest number, which the clamp below turns into the last byte.
    last = std::numeric_limits<std::uint64_t>::max();
  } else if (!parseDigits(b, last) || last < first) {
    return RangeKind::kIgnore;
  }
  // This also catches an empty body, so `size - 1` below can't wrap around.
  if (first >= size) return RangeKind::kUnsatisfiable;
  // Both ends are inclusive: with size 1000, "bytes=900-1999" has its end cut to 999 and gives
  // first 900, count 100.
  last = std::min<std::uint64_t>(last, size - 1);
  out = Range{static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)};
  return RangeKind::kOne;
}

}  // namespace

std::string ContentTag(std::string_view bytes) { return "\"" + helpers::ContentHash(bytes, 32) + "\""; }

std::string HttpDate(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  text = helpers::Trim(text);
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed width.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The offsets passed in rely on the fixed layout checked above. At most four digits are read, so
  // the cast to int loses nothing.
  const auto num = [&](std::size_t at, std::size_t len, int& out) {
    std::uint64_t v = 0;
    if (!parseDigits(text.substr(at, len), v)) return false;
    out = static_cast<int>(v);
    return true;
  };
  std::tm tm{};
  int year = 0;
  if (!num(5, 2, tm.tm_mday) || !num(12, 4, year) || !num(17, 2, tm.tm_hour) || !num(20, 2, tm.tm_min) ||
      !num(23, 2, tm.tm_sec)) {
    return std::nullopt;
  }
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = static_cast<int>(i);
  }
  // Second 60 is let through for leap seconds; timegm carries it into the next minute. The weekday
  // name is not compared with the date.
  if (month < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  return timegm(&tm);
}

bool EtagListMatches(std::string_view list, std::string_view etag) {
  if (helpers::Trim(list) == "*") return true;
  const std::string_view want = opaque(etag);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma, `comma` is npos and substr takes the rest of the list. Empty items, as in a
    // doubled comma, are skipped.
    const std::string_view item = helpers::Trim(list.substr(0, comma));
    if (!item.empty() && opaque(item) == want) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool NotModified(const Request& req, std::string_view etag, std::optional<std::time_t> last_modified) {
  // Once If-None-Match is present its verdict is final: a tag that doesn't match means false, even
  // if If-Modified-Since would have matched.
  if (std::optional<std::string_view> list = req.Header("If-None-Match")) {
    return !etag.empty() && EtagListMatches(*list, etag);
  }
  if (!last_modified) return false;
  std::optional<std::string_view> since = req.Header("If-Modified-Since");
  if (!since) return false;
  std::optional<std::time_t> when = ParseHttpDate(*since);
  return when && *last_modified <= *when;
}

void ApplyRange(const Request& req, Response& res) {
  if (res.status != 200) return;
  res.SetHeader("Accept-Ranges", "bytes");
  std::optional<std::string_view> range = req.Header("Range");
  if (!range) return;
  if (std::optional<std::string_view> if_range = req.Header("If-Range")) {
    const std::string_view condition = helpers::Trim(*if_range);
    bool current = false;
    // A leading quote marks a strong tag. A weak one starts with W, so it falls to the date branch
    // and leaves the full answer unless it equals Last-Modified.
    if (!condition.empty() && condition.front() == '"') {
      std::optional<std::string_view> etag = res.Header("ETag");
      current = etag && *etag == condition;  // strong comparison
    } else {
      std::optional<std::string_view> modified = res.Header("Last-Modified");
      // The date is compared as text, so it must repeat the Last-Modified value exactly.
      current = modified && *modified == condition;
    }
    if (!current) return;
  }
  const std::size_t size = res.body.size();
  Range r;
  switch (parseRange(*range, size, r)) {
    case RangeKind::kIgnore: return;
    case RangeKind::kUnsatisfiable:
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      // The body is emptied here, so there is no content left for a type to describe.
      res.RemoveHeader("Content-Type");
      res.body = helpers::Body();
      return;
    case RangeKind::kOne:
      res.status = 206;
      // The last position is inclusive: first 900 and count 100 of 1000 bytes read "bytes
      // 900-999/1000". `size` was taken before the body is sliced, so it still names the full
      // length.
      res.SetHeader("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                         std::to_string(r.first + r.count - 1) + "/" + std::to_string(size));
      res.body = res.body.Slice(r.first, r.count);
      return;
  }
}

}  // namespace http
