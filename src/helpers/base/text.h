// Trimming text: views without the leading or trailing bytes that a
// predicate picks, blanks (space and tab) by default.
//
// The results are views into the argument and live as long as it does.
// Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "helpers/base/ascii.h"

namespace helpers {

using CharTest = bool (*)(char);

constexpr std::string_view TrimLeft(std::string_view s, CharTest drop = IsBlank) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  return s;
}

constexpr std::string_view TrimRight(std::string_view s, CharTest drop = IsBlank) {
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view Trim(std::string_view s, CharTest drop = IsBlank) {
  return TrimRight(TrimLeft(s, drop), drop);
}

}  // namespace helpers
