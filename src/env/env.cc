/*
 * Loads the environment file before checking the required names, so that values from the file can
 * satisfy the check, and stops at the first name still empty.
 */
#include "env/env.h"

#include "env/env_file.h"
#include "helpers/base/environment.h"

namespace env {

std::string EnvNotSet::Error() const { return "Environment variable: '" + NotSet + "' was not set."; }

helpers::Error LoadAndVerifyEnv(const std::string& path, const std::vector<std::string>& names) {
  if (helpers::Error e = LoadEnvFile(path)) return e;
  for (const std::string& name : names) {
    if (helpers::EnvOrEmpty(name.c_str()).empty()) return helpers::Error::Msg(EnvNotSet{name}.Error());
  }
  return {};
}

}  // namespace env
