// The page frames: the site furniture that full pages receive.
//
// Public frame: {"navigation": {"headers": navigation-bar items},
//                "menu": dropdown-menu links}.
// Admin frame:  {"navigation": {"headers": ..., "menu": ...}}.
// Both read the two lists from the store at every call, in one frame read,
// and return the fields for the handler to extend with its own keys. A
// failed read is returned as the error. Thread-safe as far as the store is.
#pragma once

#include "helpers/base/error.h"
#include "helpers/store/document_io.h"
#include "webpages/value.h"

namespace controller {

helpers::Result<webpages::Value::Fields> PublicFrame(helpers::DocumentIO& store);
helpers::Result<webpages::Value::Fields> AdminFrame(helpers::DocumentIO& store);

}  // namespace controller
