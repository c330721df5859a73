/*
 * Builds a time stamp's text from two clocks: the wall clock gives the date, time and zone, the
 * steady clock the seconds after "m=". Now samples both and passes them to Format, which reads no
 * clock itself.
 */
#include "helpers/store/sqlite_repo_time.h"

#include <cstdio>
#include <cstdlib>

#include "helpers/base/calendar_time.h"

namespace helpers::store_time {
namespace {

// Taken during static initialisation: the closest the program gets to the
// moment the process started.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

// "+hhmm" / "-hhmm" for an offset east of UTC in seconds.
std::string formatOffset(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is split off first, so the divisions see no negative number: -12600 gives 210 minutes
  // and "-0330". Seconds short of a full minute are dropped.
  const long minutes = std::labs(offset_seconds) / 60;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", sign, minutes / 60, minutes % 60);
  return buffer;
}

}  // namespace

std::string Format(std::chrono::system_clock::time_point when, std::chrono::nanoseconds since_start) {
  using namespace std::chrono;
  const CalendarTime local = ToCalendarTime(when, TimeZone::kLocal);
  std::string text = local.text;
  const std::string offset = formatOffset(local.fields.tm_gmtoff);
  text += ' ';
  text += offset;
  text += ' ';
  const char* zone = local.fields.tm_zone;
  text += (zone != nullptr && *zone != '\0') ? zone : offset;

  // The sign is printed separately because the division would lose it below one second: -500000000
  // gives "-0.500000000".
  const long long mono = duration_cast<nanoseconds>(since_start).count();
  char monotonic[48];
  std::snprintf(monotonic, sizeof monotonic, " m=%c%lld.%09lld", mono < 0 ? '-' : '+',
                std::llabs(mono) / 1000000000, std::llabs(mono) % 1000000000);
  text += monotonic;
  return text;
}

std::string Now() {
  return Format(std::chrono::system_clock::now(), std::chrono::steady_clock::now() - kProcessStart);
}

}  // namespace helpers::store_time
