/*
 * Asks the environment on each call; when the value is empty, JoinPath drops it and the result is
 * relative.
 */
#include "helpers/base/image_store.h"

#include "helpers/base/environment.h"
#include "helpers/base/paths.h"

namespace helpers {

std::string GetImageStore() { return std::string(EnvOrEmpty("IMAGE_STORE")); }

std::string ImageFilePath(std::string_view name) { return JoinPath({EnvOrEmpty("IMAGE_STORE"), name}); }

}  // namespace helpers
