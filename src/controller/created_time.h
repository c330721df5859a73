// The creation text that the new-post editor proposes.
//
// "2024-06-01 09:05:03.1234 +0000 UTC": the date, the 24-hour time, then a
// point and the fraction of the second in up to nine digits without
// trailing zeros (omitted when the fraction is zero), the offset and the
// zone name. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace controller {

std::string FormatCreatedUtc(std::chrono::system_clock::time_point t);

// A creation text of that shape, with any offset (+0200, -0530) and any or
// no zone name after it, as the whole second it names; nothing when the
// text has another shape or names no real date and time. The fraction of
// the second is dropped.
std::optional<std::chrono::sys_seconds> ParseCreated(std::string_view text);

// "2024-06-01T09:05:03Z": an instant in UTC as feeds and sitemaps write it.
std::string Rfc3339Utc(std::chrono::sys_seconds t);

}  // namespace controller
