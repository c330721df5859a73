// The text under which the store records when an image was stored, e.g.
// "2024-03-05 14:07:09.5021 +0100 CET m=+12.000345678": local date and time,
// the fraction of the second in nanoseconds with trailing zeros removed
// (left out when zero), the UTC offset, the zone's abbreviation (the offset
// again when the zone has none), and the seconds since the process started
// read from the monotonic clock, with nine decimals. Stored, never parsed.
// Thread-safe (localtime_r); the zone is the process's TZ.
#pragma once

#include <chrono>
#include <string>

namespace helpers::store_time {

// The text for the wall-clock time `when` and the monotonic reading
// `since_start`.
std::string Format(std::chrono::system_clock::time_point when, std::chrono::nanoseconds since_start);

// The text for now; the process start is taken when the program starts.
std::string Now();

}  // namespace helpers::store_time
