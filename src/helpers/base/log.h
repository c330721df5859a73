// Log lines with the standard date-and-time prefix.
//
// Fatal writes one line "YYYY/MM/DD HH:MM:SS message" (local time) to
// standard error and ends the process with status 1. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

// "YYYY/MM/DD HH:MM:SS" in local time.
std::string LogTimestamp();

// One line "<timestamp> <msg>" on standard error.
void LogError(std::string_view msg);

// One line "<timestamp> <msg>" on standard output, for the steps of work
// that runs in the background.
void LogInfo(std::string_view msg);

[[noreturn]] void Fatal(std::string_view msg);

}  // namespace helpers
