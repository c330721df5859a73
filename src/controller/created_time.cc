/*
 * Converts between a point in time and its creation text. Parsing moves one index through the text
 * from left to right, so the reads must stay in the order of the text. Only when the whole text
 * has matched are the numbers checked for range and turned into UTC.
 */
#include "controller/created_time.h"

#include <cstdio>

#include "helpers/base/ascii.h"
#include "helpers/base/calendar_time.h"

namespace controller {
namespace {

// Moves `at` only on a match, so trying for an optional part, such as the fraction's point, costs
// nothing when it is absent.
bool readChar(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

bool isZoneChar(char c) { return helpers::IsAsciiAlnum(c) || c == '+' || c == '-' || c == '_' || c == '/'; }

}  // namespace

std::string FormatCreatedUtc(std::chrono::system_clock::time_point t) {
  return helpers::ToCalendarTime(t, helpers::TimeZone::kUtc).text + " +0000 UTC";
}

std::optional<std::chrono::sys_seconds> ParseCreated(std::string_view text) {
  std::size_t at = 0;
  int year, month, day, hour, minute, second, offset_hours, offset_minutes;
  if (!helpers::ReadDigits(text, at, 4, &year) || !readChar(text, at, '-') ||
      !helpers::ReadDigits(text, at, 2, &month) || !readChar(text, at, '-') ||
      !helpers::ReadDigits(text, at, 2, &day) || !readChar(text, at, ' ') ||
      !helpers::ReadDigits(text, at, 2, &hour) || !readChar(text, at, ':') ||
      !helpers::ReadDigits(text, at, 2, &minute) || !readChar(text, at, ':') ||
      !helpers::ReadDigits(text, at, 2, &second)) {
    return std::nullopt;
  }
  if (readChar(text, at, '.')) {
    const std::size_t digits = at;
    while (at < text.size() && helpers::IsAsciiDigit(text[at])) ++at;
    if (at == digits || at - digits > 9) return std::nullopt;
  }
  if (!readChar(text, at, ' ') || at >= text.size() || (text[at] != '+' && text[at] != '-')) {
    return std::nullopt;
  }
  const int sign = text[at++] == '-' ? -1 : 1;
  if (!helpers::ReadDigits(text, at, 2, &offset_hours) ||
      !helpers::ReadDigits(text, at, 2, &offset_minutes)) {
    return std::nullopt;
  }
  if (at < text.size()) {  // the zone name
    // The text may end at the offset, but a space after it needs a name; the name has no effect on
    // the result.
    if (!readChar(text, at, ' ') || at == text.size()) return std::nullopt;
    for (; at < text.size(); ++at) {
      if (!isZoneChar(text[at])) return std::nullopt;
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Must come before the conversion: sys_days would turn 30 February 2024 into 1 March. A leap
  // second written as 60 is refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59 || offset_hours > 23 || offset_minutes > 59) {
    return std::nullopt;
  }
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  const auto offset = std::chrono::hours(offset_hours) + std::chrono::minutes(offset_minutes);
  // A zone east of UTC is ahead of it, so its offset is subtracted: 01:30 +0200 is 23:30 UTC the
  // day before, and 09:00 -0530 is 14:30 UTC.
  return std::chrono::sys_seconds(local - sign * offset);
}

std::string Rfc3339Utc(std::chrono::sys_seconds t) { return helpers::FormatRfc3339Utc(t); }

}  // namespace controller
