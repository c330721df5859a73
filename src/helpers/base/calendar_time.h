// A wall-clock instant as calendar text: "2024-06-01 09:05:03.1234", the
// date, the 24-hour time, then a point and the fraction of the second in up
// to nine digits without trailing zeros (left out when the fraction is
// zero). The one shape behind the creation texts of posts and images.
//
// Pure function; thread-safe (gmtime_r / localtime_r; local time follows
// the process's TZ).
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace helpers {

enum class TimeZone { kUtc, kLocal };

struct CalendarTime {
  std::tm fields{};  // the whole second broken down in the zone (tm_gmtoff, tm_zone included)
  std::string text;  // "2024-06-01 09:05:03.1234"
};

CalendarTime ToCalendarTime(std::chrono::system_clock::time_point when, TimeZone zone);

}  // namespace helpers
