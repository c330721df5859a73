/*
 * Decides whether a text may stand in a style attribute. SafeCssView has IsPlainCssValue scan the
 * whole value and returns either all of it or the placeholder, never a repaired part.
 */
#include "webpages/safe_css.h"

#include "helpers/base/ascii.h"

namespace webpages {
namespace {

using helpers::IsAsciiDigit;
using helpers::IsAsciiLetter;

bool IsWordChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '#' || c == '.' || c == '%' || c == '-';
}
// Letters are missing here on purpose of the rule that arguments are numbers: a unit such as "deg"
// or a nested function makes the whole value fail.
bool IsArgumentChar(char c) {
  return IsAsciiDigit(c) || c == '.' || c == '%' || c == '-' || c == ' ' || c == ',';
}

bool IsColourFunction(std::string_view word) {
  for (std::string_view name : {"rgb", "rgba", "hsl", "hsla"}) {
    if (helpers::EqualFoldAscii(word, name)) return true;
  }
  return false;
}

// An empty value passes, since the loop never runs.
bool IsPlainCssValue(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] == ' ' || v[i] == ',') {
      ++i;
      continue;
    }
    if (!IsWordChar(v[i])) return false;
    std::size_t end = i;
    while (end < v.size() && IsWordChar(v[end])) ++end;
    // In "rgb(22, 22, 22)" the word ends at 3, the argument scan stops at the ')' at 14, and the
    // loop goes on from 15. "rgb(1" runs to the end without a ')' and fails.
    if (end < v.size() && v[end] == '(') {
      if (!IsColourFunction(v.substr(i, end - i))) return false;
      std::size_t close = end + 1;
      while (close < v.size() && IsArgumentChar(v[close])) ++close;
      if (close == v.size() || v[close] != ')') return false;
      end = close + 1;
    }
    i = end;
  }
  return true;
}

}  // namespace

std::string_view SafeCssView(std::string_view value) {
  return IsPlainCssValue(value) ? value : kUnsafeCssPlaceholder;
}

std::string SafeCssValue(std::string_view value) { return std::string(SafeCssView(value)); }

}  // namespace webpages
