// The server's environment: loading the environment file and checking that
// the variables the server cannot start without are set.
//
// A variable counts as set when its value is not empty. Changes the process
// environment; call at start-up, before other threads run.
#pragma once

#include <string>
#include <vector>

#include "helpers/base/error.h"

namespace env {

// The variables the server needs, in the order they are checked.
inline const std::vector<std::string> REQUIRED_VARS = {"IMAGE_STORE", "HOST_PORT", "HOST_ADDR",
                                                       "CHAIN",       "KEY",       "SSL_MODE"};

// A required variable that is unset or empty.
struct EnvNotSet {
  std::string NotSet;  // the variable's name

  // "Environment variable: '<NotSet>' was not set."
  std::string Error() const;
};

// Loads the environment file at `path` (env_file.h) and then checks `names`
// in order. Returns the loader's error unchanged, else EnvNotSet's text for
// the first name whose value is empty, else success.
helpers::Error LoadAndVerifyEnv(const std::string& path, const std::vector<std::string>& names);

}  // namespace env
