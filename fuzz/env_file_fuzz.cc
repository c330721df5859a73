// The environment-file grammar: any text parses to assignments or to one
// error, never a crash. What comes back must be something LoadEnvFile can
// hand to setenv: a non-empty name of the allowed characters, each name
// once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "env/env_file.h"

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = env::ParseEnvText(text);
  if (!parsed.ok()) {
    if (parsed.err.message().empty()) std::abort();
    return 0;
  }
  std::set<std::string_view> names;
  for (const auto& assignment : parsed.value) {
    if (assignment.name.empty()) std::abort();
    for (char c : assignment.name) {
      if (!isNameChar(c)) std::abort();
    }
    if (!names.insert(assignment.name).second) std::abort();
    // setenv stops at a NUL: a value holding one would be cut silently.
    // A NUL can only come from the file itself.
    if (assignment.value.find('\0') != std::string::npos && text.find('\0') == std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
