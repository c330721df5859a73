#include "env/env.h"

#include <cstdlib>

#include "env/env_file.h"

namespace env {

std::string EnvNotSet::Error() const { return "Environment variable: '" + NotSet + "' was not set."; }

helpers::Error LoadAndVerifyEnv(const std::string& path, const std::vector<std::string>& names) {
  if (helpers::Error e = LoadEnvFile(path)) return e;
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return helpers::Error::Msg(EnvNotSet{name}.Error());
  }
  return {};
}

}  // namespace env
