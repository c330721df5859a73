#include "controller/created_time.h"

#include "helpers/base/calendar_time.h"

namespace controller {

std::string FormatCreatedUtc(std::chrono::system_clock::time_point t) {
  return helpers::ToCalendarTime(t, helpers::TimeZone::kUtc).text + " +0000 UTC";
}

}  // namespace controller
