// ScopedEnv: sets, unsets or watches environment variables for one test and
// puts every variable it touched back as it was when the object goes away.
// Tests only; not thread-safe (the environment is the process's).
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets `name` to `value`, or unsets it when `value` is nullopt.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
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

  // Sets `name` to `value`, or unsets it when `value` is nullopt.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    remember(name);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  void Unset(const std::string& name) { Set(name, std::nullopt); }
  // Remembers a variable that the code under test may set.
  void Watch(const std::string& name) { remember(name); }

  static std::optional<std::string> Get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) == 0) saved_[name] = Get(name);
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testing_support
