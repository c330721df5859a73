/*
 * Turns getenv's null for an unset variable into an empty view, copying nothing.
 */
#include "helpers/base/environment.h"

#include <cstdlib>

namespace helpers {

std::string_view EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace helpers
