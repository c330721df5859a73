#include "controller/created_time.h"

#include <cstdio>
#include <ctime>

namespace controller {

std::string FormatCreatedUtc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - whole).count();  // 0 .. 999'999'999

  const std::time_t secs = system_clock::to_time_t(whole);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &utc);

  std::string out = date;
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  out += " +0000 UTC";
  return out;
}

}  // namespace controller
