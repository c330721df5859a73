// Listing and removing the site furniture through the JSON interface: the
// dropdown menu, the navigation bar and the admin panel's buttons.
//
// Bodies bind like those of the adding routes. A list answers 200 with a
// JSON document; a removal answers 200 with a short text, 404 with the JSON
// error object when nothing matched, 400 when the body can't be bound or
// the store fails.
#include <string>

#include "controller/answers.h"
#include "controller/binding.h"
#include "controller/controller.h"
#include "helpers/json/record_json.h"

namespace controller {

namespace {

// The answer to a removal the store refused: ErrNotExists means nothing
// matched, which the client must hear as such.
void removalFailed(http::Response& res, const helpers::Error& err, const std::string& missing) {
  if (err == helpers::ErrNotExists) return JsonError(res, 404, {{"Error", missing}});
  JsonError(res, 400, {{"Error", err.message()}});
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

void Controller::ListMenuItems(http::Request&, http::Response& res) {
  helpers::Listing<helpers::MenuLinkPair> menu = database.GetDropdownElements();
  if (menu.err) return InternalError(res, "menu list", menu.err);
  JsonDocument(res, 200, helpers::ToJson(menu.rows));
}

void Controller::RemoveMenuItem(http::Request& req, http::Response& res) {
  helpers::MenuLinkPair item;
  if (helpers::Error err = Bind(req, item)) return JsonError(res, 400, {{"Error", err.message()}});
  if (item.LinkText.empty()) return JsonError(res, 400, {{"Error", "the menu item's text is empty"}});
  if (helpers::Error err = database.RemoveMenuItem(item)) {
    std::string missing = "no menu item " + quoted(item.LinkText);
    if (!item.MenuLink.empty()) missing += " linking to " + quoted(item.MenuLink);
    return removalFailed(res, err, missing);
  }
  PlainText(res, 200, "menu item removed.");
}

void Controller::ListNavbarItems(http::Request&, http::Response& res) {
  helpers::Listing<helpers::NavBarItem> items = database.GetNavBarLinks();
  if (items.err) return InternalError(res, "navbar list", items.err);
  // The icons are served under /api/v1/assets/<link>; the list names them.
  for (helpers::NavBarItem& item : items.rows) item.Png.reset();
  JsonDocument(res, 200, helpers::ToJson(items.rows));
}

void Controller::RemoveNavbarItem(http::Request& req, http::Response& res) {
  helpers::NavBarItem item;
  if (helpers::Error err = Bind(req, item)) return JsonError(res, 400, {{"Error", err.message()}});
  if (item.Link.empty()) return JsonError(res, 400, {{"Error", "the navbar item's link is empty"}});
  if (helpers::Error err = database.RemoveNavbarItem(item.Link)) {
    return removalFailed(res, err, "no navbar item " + quoted(item.Link));
  }
  PlainText(res, 200, "navbar item removed.");
}

void Controller::ListAdminTableEntries(http::Request&, http::Response& res) {
  helpers::Result<helpers::AdminPage> tables = database.GetAdminTables();
  if (!tables.ok()) return InternalError(res, "admin list", tables.err);
  JsonDocument(res, 200, helpers::ToJson(tables.value));
}

void Controller::RemoveAdminTableEntry(http::Request& req, http::Response& res) {
  helpers::AdminPage page;
  if (helpers::Error err = Bind(req, page)) return JsonError(res, 400, {{"Error", err.message()}});
  bool any = false;
  for (const auto& [category, rows] : page.Tables) {
    for (const helpers::TableData& row : rows) {
      any = true;
      if (row.DisplayName.empty()) {
        return JsonError(res, 400, {{"Error", "the admin item's display name is empty"}});
      }
      if (helpers::Error err = database.RemoveAdminTableEntry(row, category)) {
        return removalFailed(res, err,
                             "no admin item " + quoted(row.DisplayName) + " in column " + quoted(category));
      }
    }
  }
  if (!any) return JsonError(res, 400, {{"Error", "no admin item named"}});
  PlainText(res, 200, "admin item removed.");
}

}  // namespace controller
