// The creation text that the new-post editor proposes.
//
// "2024-06-01 09:05:03.1234 +0000 UTC": the date, the 24-hour time, then a
// point and the fraction of the second in up to nine digits without
// trailing zeros (omitted when the fraction is zero), the offset and the
// zone name. Pure function; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace controller {

std::string FormatCreatedUtc(std::chrono::system_clock::time_point t);

}  // namespace controller
