// A size limit in bytes taken from an optional environment variable.
//
// Reads the variable at each call. Unset or empty gives `fallback`; else the
// value must be a positive decimal number of bytes that fits a size_t, or
// the result is the error `invalid NAME "VALUE": want a positive number of
// bytes`. Reading the environment is safe while nobody changes it.
#pragma once

#include <cstddef>
#include <string>

#include "helpers/base/error.h"

namespace env {

// ADMIN_BODY_LIMIT: the largest request body the /admin routes accept.
inline const std::string kAdminBodyLimitVar = "ADMIN_BODY_LIMIT";

helpers::Result<std::size_t> ByteLimitFromEnv(const std::string& name, std::size_t fallback);

}  // namespace env
