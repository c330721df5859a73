#include "helpers/base/calendar_time.h"

#include <cstdio>

namespace helpers {

CalendarTime ToCalendarTime(std::chrono::system_clock::time_point when, TimeZone zone) {
  using namespace std::chrono;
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
    digits.erase(digits.find_last_not_of('0') + 1);
    out.text += digits;
  }
  return out;
}

}  // namespace helpers
