// SafeCssValue: a value for a style attribute.
//
// A plain CSS value passes unchanged: words and numbers made of letters,
// digits, '#', '.', '%' and '-', separated by spaces or commas, and the
// colour functions rgb(), rgba(), hsl() and hsla() whose arguments are
// numbers ("red", "80vh", "#2a2e2f", "rgb(22, 22, 22)",
// "hsla(0, 0%, 98%, 0.2)"). Anything else (';', ':', '/', '\', quotes,
// '<', '>', url(), expression(), other functions, control characters)
// gives the harmless word kUnsafeCssPlaceholder. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace webpages {

inline constexpr std::string_view kUnsafeCssPlaceholder = "zNotSafe";

std::string SafeCssValue(std::string_view value);
// The same, as a view of `value` or of kUnsafeCssPlaceholder.
std::string_view SafeCssView(std::string_view value);

}  // namespace webpages
