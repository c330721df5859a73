#include "env/byte_limit.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace env {

helpers::Result<std::size_t> ByteLimitFromEnv(const std::string& name, std::size_t fallback) {
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr || *raw == '\0') return fallback;
  const std::string_view text(raw);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    return helpers::Error::Msg("invalid " + name + " \"" + std::string(text) +
                               "\": want a positive number of bytes");
  }
  return value;
}

}  // namespace env
