#include "controller/frames.h"

#include "webpages/record_values.h"

namespace controller {

using webpages::Value;

helpers::Result<Value::Fields> PublicFrame(helpers::DocumentIO& store) {
  helpers::Listing<helpers::NavBarItem> headers = store.GetNavBarLinks();
  if (headers.err) return headers.err;
  helpers::Listing<helpers::MenuLinkPair> menu = store.GetDropdownElements();
  if (menu.err) return menu.err;
  return Value::Fields{
      {"navigation", Value::Object({{"headers", webpages::ToValue(headers.rows)}})},
      {"menu", webpages::ToValue(menu.rows)},
  };
}

helpers::Result<Value::Fields> AdminFrame(helpers::DocumentIO& store) {
  helpers::Listing<helpers::MenuLinkPair> menu = store.GetDropdownElements();
  if (menu.err) return menu.err;
  helpers::Listing<helpers::NavBarItem> headers = store.GetNavBarLinks();
  if (headers.err) return headers.err;
  return Value::Fields{
      {"navigation", Value::Object({
                         {"headers", webpages::ToValue(headers.rows)},
                         {"menu", webpages::ToValue(menu.rows)},
                     })},
  };
}

}  // namespace controller
