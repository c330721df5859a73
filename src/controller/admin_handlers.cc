// Login, the admin panel and the JSON interface for the site furniture.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller/answers.h"
#include "controller/binding.h"
#include "controller/controller.h"
#include "controller/frames.h"
#include "controller/site_links.h"
#include "helpers/auth/authorize.h"
#include "helpers/base/ascii.h"
#include "helpers/records/session_cookie.h"
#include "webpages/record_values.h"

namespace controller {

using webpages::Value;

namespace {

constexpr std::string_view kWrongLogin = "Wrong user name or password";

void BadRequest(http::Response& res, const helpers::Error& err) {
  JsonError(res, 400, {{"Error", err.message()}});
}

// The client's address is locked out after too many failed logins, or the
// site checks no more passwords for now (`busy`).
std::string tooManyLoginsText(const helpers::LoginThrottle::Verdict& verdict) {
  const std::string seconds = std::to_string(verdict.wait->count());
  return verdict.busy ? "Too many logins on this site right now; try again in " + seconds + " seconds."
                      : "Too many failed logins; try again in " + seconds + " seconds.";
}

void TooManyLogins(http::Response& res, const helpers::LoginThrottle::Verdict& verdict) {
  JsonError(res, 429, {{"Error", tooManyLoginsText(verdict)}});
  res.SetHeader("Retry-After", std::to_string(verdict.wait->count()));
}

constexpr std::string_view kLogoutPath = "/admin/logout";

const PageMeta kLoginMeta{
    .title = "Login", .description = "Sign in to administer the site.", .path = "/login"};

// A login sent by a browser page rather than by a program such as brisel-ctl.
bool fromBrowser(const http::Request& req) {
  return req.Header("Sec-Fetch-Site").has_value() || req.Header("HX-Request") == "true";
}

// A browser form posted without htmx, which shows whatever page it gets back.
bool plainFormPost(const http::Request& req) {
  return req.Header("HX-Request") != "true" && req.MediaType() == "application/x-www-form-urlencoded";
}

// Where a browser must log in for its cookie to be kept: the cookie names
// `domain`, so a page opened under another host name (127.0.0.1 instead of
// localhost) would log in and then send no cookie. Nothing when the host
// is right, or when the request names no host.
std::optional<std::string> loginAddressFor(const http::Request& req, std::string_view domain, bool tls) {
  std::string_view host = req.Header("Host").value_or("");
  if (host.empty() || domain.empty()) return std::nullopt;
  std::string_view name = host;
  std::string_view port;
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos && host.back() != ']') {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (helpers::EqualFoldAscii(name, domain)) return std::nullopt;
  return std::string(tls ? "https://" : "http://") + std::string(domain) + std::string(port) + "/login";
}

// The panel's buttons by column. A button fetches its link and is
// replaced by the answer, except the one that logs out, which must post
// ("Logout": true).
Value PanelTables(const std::map<std::string, std::vector<helpers::TableData>>& tables) {
  Value::Fields columns;
  for (const auto& [category, rows] : tables) {
    Value::Items buttons;
    for (const helpers::TableData& row : rows) {
      buttons.push_back(Value::Record({{"DisplayName", Value::Text(row.DisplayName)},
                                       {"Link", Value::Text(row.Link)},
                                       {"Logout", Value::Bool(row.Link == kLogoutPath)}}));
    }
    columns.emplace(category, Value::List(std::move(buttons)));
  }
  return Value::Dict(std::move(columns));
}

const PageMeta kPanelMeta{
    .title = "Admin panel", .description = "The site's administration.", .path = "/admin/panel"};

// The admin panel: the admin frame and the tables of buttons. After a
// login (a POST from htmx) the fragment alone, `req` null; on a GET the
// page answer for that request.
void RenderAdminPanel(const PageContext& pages, const http::Request* req, http::Response& res) {
  helpers::DocumentIO& database = pages.store;
  helpers::Result<Value::Fields> frame = AdminFrame(database);
  if (!frame.ok()) return InternalError(res, "admin panel", frame.err);
  helpers::Result<helpers::AdminPage> tables = database.GetAdminTables();
  if (!tables.ok()) return InternalError(res, "admin panel", tables.err);
  frame.value.emplace("Tables", PanelTables(tables.value.Tables));
  const Value data = Value::Object(std::move(frame.value));
  if (req == nullptr) {
    RenderPage(res, pages.renderer, "admin", data);
    return SetPageTitle(res, PageTitle(kPanelMeta));
  }
  AnswerPage(pages, *req, res, "admin", data, kPanelMeta);
}

}  // namespace

void Controller::ServeLogin(http::Request& req, http::Response& res) {
  std::optional<std::string> token = req.Cookie(helpers::kSessionCookieName);
  if (token && Cache->Read(*token)) return Redirect(res, "/admin/panel");
  AnswerPage(Pages(), req, res, "login", Value::Object({{"heading", Value::Text(Domain + " login")}}),
             kLoginMeta);
}

void Controller::Auth(http::Request& req, http::Response& res) {
  helpers::Credentials credentials;
  if (helpers::Error err = Bind(req, credentials)) return BadRequest(res, err);
  // A form posted without htmx shows what it gets: the login page again,
  // with the reason, instead of a JSON object.
  auto refuse = [&](int status, const std::string& reason, const std::string& shown) {
    if (!plainFormPost(req)) return JsonError(res, status, {{"Error", reason}});
    AnswerPage(
        Pages(), req, res, "login",
        Value::Object({{"heading", Value::Text(Domain + " login")}, {"LoginError", Value::Text(shown)}}),
        kLoginMeta, status);
  };
  if (fromBrowser(req)) {
    if (std::optional<std::string> address = loginAddressFor(req, Domain, SecureCookie)) {
      const std::string reason =
          "This browser keeps the session only for " + Domain + ": log in at " + *address + ".";
      return refuse(403, reason, reason);
    }
  }
  // Counted before the check and forgiven after a success, so that a
  // locked-out client learns nothing, not even from the right password.
  const std::optional<std::string> session = req.Cookie(helpers::kSessionCookieName);
  const bool has_session = session && Cache->Read(*session);
  const helpers::LoginThrottle::Verdict verdict = LoginAttempts.Check(req.remote, has_session);
  if (verdict.wait) {
    if (!plainFormPost(req)) return TooManyLogins(res, verdict);
    refuse(429, "", tooManyLoginsText(verdict));
    res.SetHeader("Retry-After", std::to_string(verdict.wait->count()));
    return;
  }
  helpers::Result<std::string> token = helpers::Authorize(credentials, *Cache);
  if (token.err == helpers::InvalidCredentials()) {
    return refuse(400, token.err.message(), std::string(kWrongLogin));
  }
  if (!token.ok()) return InternalError(res, "login", token.err);
  LoginAttempts.Succeeded(req.remote);
  res.AddHeader("Set-Cookie", helpers::SessionCookie(token.value, Domain, SecureCookie));
  RenderAdminPanel(Pages(), plainFormPost(req) ? &req : nullptr, res);
}

// Ends the session at once and makes the browser forget its cookie. A page
// (htmx) is sent on to the login page; other clients get a redirect there.
void Controller::Logout(http::Request& req, http::Response& res) {
  if (std::optional<std::string> token = req.Cookie(helpers::kSessionCookieName)) Cache->Remove(*token);
  res.AddHeader("Set-Cookie", helpers::ExpiredSessionCookie(Domain, SecureCookie));
  if (req.Header("HX-Request") == "true") {
    res.SetHeader("HX-Redirect", "/login");
    return PlainText(res, 200, "Logged out.");
  }
  EmptyStatus(res, 303);
  res.SetHeader("Location", "/login");
}

void Controller::AdminPanel(http::Request& req, http::Response& res) { RenderAdminPanel(Pages(), &req, res); }

void Controller::AddAdminTableEntry(http::Request& req, http::Response& res) {
  helpers::AdminPage page;
  if (helpers::Error err = Bind(req, page)) return BadRequest(res, err);
  // Every row is checked before any is stored: a site path first, then no
  // second button of the same name in one column.
  for (const auto& [category, rows] : page.Tables) {
    for (const helpers::TableData& row : rows) {
      if (helpers::Error err = CheckSitePath(row.Link)) return BadRequest(res, err);
    }
  }
  helpers::Result<helpers::AdminPage> existing = database.GetAdminTables();
  if (!existing.ok()) return BadRequest(res, existing.err);
  for (const auto& [category, rows] : page.Tables) {
    std::vector<helpers::TableData> column = existing.value.Tables[category];
    for (const helpers::TableData& row : rows) {
      for (const helpers::TableData& other : column) {
        if (other.DisplayName == row.DisplayName) {
          return JsonError(res, 400,
                           {{"Error", "the column \"" + category + "\" has a button \"" + row.DisplayName +
                                          "\" already; remove it first"}});
        }
      }
      column.push_back(row);
    }
  }
  for (const auto& [category, rows] : page.Tables) {
    for (const helpers::TableData& row : rows) {
      if (helpers::Error err = database.AddAdminTableEntry(row, category)) {
        return BadRequest(res, err);
      }
    }
  }
  PlainText(res, 200, "Categories populated.");
}

void Controller::AddMenuItem(http::Request& req, http::Response& res) {
  helpers::MenuLinkPair item;
  if (helpers::Error err = Bind(req, item)) return BadRequest(res, err);
  if (helpers::Error err = CheckSitePath(item.MenuLink)) return BadRequest(res, err);
  helpers::Listing<helpers::MenuLinkPair> menu = database.GetDropdownElements();
  if (menu.err) return BadRequest(res, menu.err);  // as the store's write would
  for (const helpers::MenuLinkPair& existing : menu.rows) {
    if (existing.LinkText == item.LinkText) {
      return JsonError(res, 400,
                       {{"Error", "the menu has an item \"" + item.LinkText + "\" already (to " +
                                      existing.MenuLink + "); remove it first"}});
    }
  }
  if (helpers::Error err = database.AddMenuItem(item)) return BadRequest(res, err);
  PlainText(res, 200, "menu item added.");
}

void Controller::AddNavbarItem(http::Request& req, http::Response& res) {
  helpers::NavBarItem item;
  if (helpers::Error err = Bind(req, item)) return BadRequest(res, err);
  helpers::Listing<helpers::NavBarItem> icons = database.GetNavBarLinks();
  if (icons.err) return BadRequest(res, icons.err);
  for (const helpers::NavBarItem& existing : icons.rows) {
    if (existing.Link == item.Link) {
      return JsonError(
          res, 400,
          {{"Error", "the navigation bar has an icon \"" + item.Link + "\" already; remove it first"}});
    }
  }
  if (helpers::Error err = database.AddNavbarItem(item)) return BadRequest(res, err);
  if (helpers::Error err = database.AddAsset(item.Link, item.Png)) return BadRequest(res, err);
  PlainText(res, 200, "navbar item added.");
}

void Controller::AddAsset(http::Request& req, http::Response& res) {
  helpers::Asset asset;
  if (helpers::Error err = Bind(req, asset)) return BadRequest(res, err);
  if (helpers::Error err = database.AddAsset(asset.Name, asset.Data)) return BadRequest(res, err);
  EmptyStatus(res, 200);
}

}  // namespace controller
