// A wall-clock instant as calendar text: "2024-06-01 09:05:03.1234", the
// date, the 24-hour time, then a point and the fraction of the second in up
// to nine digits without trailing zeros (left out when the fraction is
// zero). The one shape behind the creation texts of posts and images.
//
// Pure functions; thread-safe (gmtime_r / localtime_r; local time follows
// the process's TZ).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace helpers {

enum class TimeZone { kUtc, kLocal };

struct CalendarTime {
  std::tm fields{};  // the whole second broken down in the zone (tm_gmtoff, tm_zone included)
  std::string text;  // "2024-06-01 09:05:03.1234"
};

CalendarTime ToCalendarTime(std::chrono::system_clock::time_point when, TimeZone zone);

// "2024-06-01T09:05:03Z": an instant in UTC, to the second, as feeds,
// sitemaps and the posts' publication times write it. Text of this shape
// sorts in time order.
std::string FormatRfc3339Utc(std::chrono::sys_seconds t);

// "2024-06-01 09:05:03 UTC": an instant given in seconds since the epoch,
// for log lines read by people.
std::string FormatUtcForLog(std::int64_t seconds);

// An RFC 3339 date-time ("2024-06-01T09:05:03Z", "2024-06-01t11:05:03.25+02:00")
// as the instant it names; nothing for any other text or a date that does
// not exist. A fraction of the second rounds up to the next whole second,
// so the instant is never earlier than the text says.
std::optional<std::chrono::sys_seconds> ParseRfc3339(std::string_view text);

// For parsers of such texts: reads a run of exactly `n` ASCII digits at
// `at` into `value` and advances past it; false (nothing moved) otherwise.
bool ReadDigits(std::string_view text, std::size_t& at, std::size_t n, int* value);

}  // namespace helpers
