/*
 * Reads the store's page frame and shapes its two lists into template fields, with an error
 * returned before any field is built.
 */
#include "controller/frames.h"

#include "webpages/record_values.h"

namespace controller {

using webpages::Value;

helpers::Result<Value::Fields> PublicFrame(helpers::DocumentIO& store) {
  helpers::Result<helpers::PageFrame> frame = store.GetPageFrame();
  if (!frame.ok()) return frame.err;
  return Value::Fields{
      {"navigation", Value::Object({{"headers", webpages::ToValue(frame.value.headers)}})},
      {"menu", webpages::ToValue(frame.value.menu)},
  };
}

helpers::Result<Value::Fields> AdminFrame(helpers::DocumentIO& store) {
  helpers::Result<helpers::PageFrame> frame = store.GetPageFrame();
  if (!frame.ok()) return frame.err;
  // The menu sits inside navigation here, while PublicFrame puts it at the top level, so a
  // template written for one shape doesn't find the menu in the other.
  return Value::Fields{
      {"navigation", Value::Object({
                         {"headers", webpages::ToValue(frame.value.headers)},
                         {"menu", webpages::ToValue(frame.value.menu)},
                     })},
  };
}

}  // namespace controller
