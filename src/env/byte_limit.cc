/*
 * Reads a byte limit from the environment and accepts it only when the whole text is a number.
 */
#include "env/byte_limit.h"

#include <charconv>
#include <string_view>

#include "helpers/base/environment.h"

namespace env {

helpers::Result<std::size_t> ByteLimitFromEnv(const std::string& name, std::size_t fallback) {
  const std::string_view text = helpers::EnvOrEmpty(name.c_str());
  if (text.empty()) return fallback;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "10k" fails on its end, "-1" and oversized numbers on ec. The fallback skips these checks.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    return helpers::Error::Msg("invalid " + name + " \"" + std::string(text) +
                               "\": want a positive number of bytes");
  }
  return value;
}

}  // namespace env
