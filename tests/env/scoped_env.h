// ScopedEnv: sets, clears or empties environment variables for one test and
// puts every touched variable back as it was when the object goes away.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace env_testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
  }
  // Remembers a variable that the code under test may set.
  void Watch(const std::string& name) { Remember(name); }

  static std::optional<std::string> Get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

 private:
  void Remember(const std::string& name) {
    if (saved_.count(name) == 0) saved_[name] = Get(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace env_testing
