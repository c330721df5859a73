// newIdentifier: a fresh random identifier for a stored record.
//
// Draws from the system's secure random source (helpers::NewUuid4) and
// returns a version-4 UUID in canonical lowercase text. When the random
// source fails the error is returned and the caller must stop before it
// writes anything. Thread-safe.
#pragma once

#include "helpers/base/error.h"
#include "helpers/records/records.h"

namespace helpers {

Result<Identifier> newIdentifier();

}  // namespace helpers
