/*
 * Turns a fresh UUID into an Identifier, handing a failed draw's error back unchanged.
 */
#include "helpers/records/identifier.h"

#include "helpers/base/random.h"

namespace helpers {

Result<Identifier> newIdentifier() {
  Result<std::string> uuid = NewUuid4();
  if (!uuid.ok()) return uuid.err;
  return Identifier(std::move(uuid.value));
}

}  // namespace helpers
