/*
 * Converts between instants and calendar text, in both directions. The formatters split an instant
 * into whole seconds and calendar fields, through the C library or the chrono calendar types.
 * ParseRfc3339 walks the text once with a shared position that ReadDigits and ReadOneOf advance
 * only on a match, and checks ranges after the whole shape has been read.
 */
#include "helpers/base/calendar_time.h"

#include <cstdio>

#include "helpers/base/ascii.h"

namespace helpers {
namespace {

bool ReadOneOf(std::string_view text, std::size_t& at, std::string_view chars) {
  if (at >= text.size() || chars.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

}  // namespace

CalendarTime ToCalendarTime(std::chrono::system_clock::time_point when, TimeZone zone) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the fraction positive before 1970 too: -0.25 s splits into second
  // -1 and 750'000'000 ns.
  const auto whole = floor<seconds>(when);
  const long long nanos = duration_cast<nanoseconds>(when - whole).count();  // 0 .. 999'999'999
  const std::time_t secs = system_clock::to_time_t(whole);

  CalendarTime out;
  if (zone == TimeZone::kUtc) {
    gmtime_r(&secs, &out.fields);
  } else {
    localtime_r(&secs, &out.fields);
  }
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &out.fields);
  out.text = date;
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    std::string digits = fraction;
    // ".123400000" becomes ".1234". As nanos isn't zero, a nonzero digit remains and the point
    // never ends the text.
    digits.erase(digits.find_last_not_of('0') + 1);
    out.text += digits;
  }
  return out;
}

// `value` is written only on success. There is no overflow check, so `n` should stay at 9 or less,
// which an int can hold.
bool ReadDigits(std::string_view text, std::size_t& at, std::size_t n, int* value) {
  if (at + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (!IsAsciiDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  at += n;
  *value = v;
  return true;
}

}  // namespace helpers

namespace helpers {

std::string FormatUtcForLog(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string FormatRfc3339Utc(std::chrono::sys_seconds t) {
  // Floor puts instants before 1970 on the right day, leaving 0 to 86399 seconds for the time: -1
  // gives 1969-12-31T23:59:59Z.
  const std::chrono::sys_days days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss<std::chrono::seconds> time(t - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<std::chrono::sys_seconds> ParseRfc3339(std::string_view text) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch; the fields, which start uninitialized, are used only
  // after all of them were read.
  if (!ReadDigits(text, at, 4, &year) || !ReadOneOf(text, at, "-") || !ReadDigits(text, at, 2, &month) ||
      !ReadOneOf(text, at, "-") || !ReadDigits(text, at, 2, &day) || !ReadOneOf(text, at, "Tt") ||
      !ReadDigits(text, at, 2, &hour) || !ReadOneOf(text, at, ":") || !ReadDigits(text, at, 2, &minute) ||
      !ReadOneOf(text, at, ":") || !ReadDigits(text, at, 2, &second)) {
    return std::nullopt;
  }
  bool fraction = false;
  if (ReadOneOf(text, at, ".")) {
    const std::size_t digits = at;
    while (at < text.size() && IsAsciiDigit(text[at])) {
      // Only a nonzero digit counts as a fraction, so "03.000" stays at second 3 while "03.25"
      // becomes 4.
      fraction = fraction || text[at] != '0';
      ++at;
    }
    if (at == digits || at - digits > 9) return std::nullopt;
  }
  // "Z" leaves the sign and offset at zero, so the subtraction at the end changes nothing.
  int sign = 0, offset_hours = 0, offset_minutes = 0;
  if (!ReadOneOf(text, at, "Zz")) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    sign = text[at++] == '-' ? -1 : 1;
    if (!ReadDigits(text, at, 2, &offset_hours) || !ReadOneOf(text, at, ":") ||
        !ReadDigits(text, at, 2, &offset_minutes)) {
      return std::nullopt;
    }
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // A leap second (60) is not a second this system can name: refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59 || offset_hours > 23 || offset_minutes > 59) {
    return std::nullopt;
  }
  // Plain duration arithmetic, so 59 rounded up to 60 carries into the next minute, or even the
  // next day.
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second + (fraction ? 1 : 0));
  const auto offset = std::chrono::hours(offset_hours) + std::chrono::minutes(offset_minutes);
  // Local time is ahead of UTC for "+", hence the subtraction: 11:05:03.25+02:00 rounds to
  // 11:05:04 and gives 09:05:04 UTC.
  return std::chrono::sys_seconds(local - sign * offset);
}

}  // namespace helpers
