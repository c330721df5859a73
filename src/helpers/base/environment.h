// Variables of the process environment, read at each use: nothing is
// cached, so a change shows at the next call.
//
// The value is a view into the environment itself, valid until the
// environment next changes; copy it to keep it. Safe from many threads as
// long as nobody changes the environment meanwhile (start-up does, before
// other threads run).
#pragma once

#include <string_view>

namespace helpers {

// The value of `name`; empty when it is unset or set to nothing.
std::string_view EnvOrEmpty(const char* name);

}  // namespace helpers
