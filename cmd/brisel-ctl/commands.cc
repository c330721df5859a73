#include "commands.h"

#include <optional>

#include "helpers/records/session_cookie.h"
#include "helpers/base/environment.h"
#include "helpers/base/files.h"
#include "helpers/base/paths.h"
#include "helpers/base/text.h"
#include "helpers/json/record_json.h"
#include "helpers/records/records.h"
#include "url.h"

namespace ctl {
namespace {

constexpr std::string_view kRequestFailed = "There was an error performing the desired request: ";
constexpr std::string_view kJsonContent = "Content-Type: application/json";

enum class Item { kMenu, kAdmin, kAsset, kNav };

struct ItemCommand {
  std::string_view name;
  Item item;
  std::string_view path;
  std::string_view success;
  int refusal_status;
};

constexpr ItemCommand kItemCommands[] = {
    {"menu", Item::kMenu, "/admin/menu", "menu item uploaded successfully.", 3},
    {"admin", Item::kAdmin, "/admin/panel", "admin item added successfully.", 4},
    {"asset", Item::kAsset, "/admin/asset", "png item upload successfully.", 2},
    {"nav", Item::kNav, "/admin/navbar", "navigation bar item upload successfully.", 2},
};

const ItemCommand* findItemCommand(std::string_view name) {
  for (const ItemCommand& c : kItemCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The value of the first Set-Cookie whose name is exactly `name`.
std::optional<std::string> findCookie(const std::vector<std::string>& set_cookies, std::string_view name) {
  for (std::string_view header : set_cookies) {
    std::string_view pair = header.substr(0, header.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || helpers::Trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = helpers::Trim(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

// Why an item was not accepted, in a few words for the administrator.
std::string refusalReason(const HttpResponse& answer) {
  if (answer.status >= 300 && answer.status < 400) {
    helpers::Result<UrlParts> target = parseUrl(answer.redirect_url);
    if (target.ok() && target.value.path == "/login") return "session not accepted; run -cmd auth again";
    if (!answer.redirect_url.empty()) return "redirected to " + answer.redirect_url;
  }
  if (!answer.body.empty()) return answer.body;
  return "the server answered with status " + std::to_string(answer.status) + " and no body";
}

// The JSON body of an item command, printing what `nav` prints on the way.
// Fails with the text of a file that could not be read.
helpers::Result<std::string> itemBody(Item item, const Settings& s, std::ostream& out) {
  if (item == Item::kMenu) return helpers::ToJson(helpers::MenuLinkPair{s.redirect, s.text});
  if (item == Item::kAdmin) {
    helpers::AdminPage page;
    page.Tables[s.col].push_back(helpers::TableData{s.text, s.redirect});
    return helpers::ToJson(page);
  }
  if (item == Item::kNav) out << s.pngFile << '\n';
  // The file's errors as the C library words them: "open <path>: No such file or directory".
  helpers::Result<std::string> png =
      helpers::ReadWholeFile(s.pngFile, {.reason = helpers::ReasonCase::kAsWritten});
  if (!png.ok()) return png.err;
  const std::string name = helpers::BaseName(s.pngFile);
  if (item == Item::kAsset) return helpers::ToJson(helpers::Asset{name, std::move(png.value)});
  out << name << '\n';
  return helpers::ToJson(helpers::NavBarItem{std::move(png.value), name, s.redirect});
}

RunEnd sendItem(const ItemCommand& command, const Settings& s, HttpClient& client, std::ostream& out) {
  helpers::Result<std::string> body = itemBody(command.item, s, out);
  if (!body.ok()) return RunEnd::Fatal(body.err.message());
  helpers::Result<SessionCookie> cookie = prepareCookie(s.address, s.cookie);
  if (!cookie.ok()) return RunEnd::Fatal(cookie.err.message());

  helpers::Result<HttpResponse> answer = client.Post(s.address + std::string(command.path), body.value,
                                                     {std::string(kJsonContent), cookie.value.HeaderLine()},
                                                     Redirects::kRefuse);
  if (!answer.ok()) {
    out << kRequestFailed << ' ' << answer.err.message() << '\n';
    return RunEnd::Status(1);
  }
  if (answer.value.status != 200) {
    out << kRequestFailed << ' ' << refusalReason(answer.value) << '\n';
    return RunEnd::Status(command.refusal_status);
  }
  out << command.success << '\n';
  return RunEnd::Status(0);
}

}  // namespace

helpers::Result<SessionCookie> prepareCookie(const std::string& address, const std::string& cookie) {
  helpers::Result<UrlParts> url = parseUrl(address);
  if (!url.ok()) return helpers::Error::Msg("unparseable address: " + address + " error: " + url.err.message());
  if (cookie.empty()) return helpers::Error::Msg("Cookie cannot be empty.");
  for (unsigned char c : cookie) {
    if (c < 0x20 || c == 0x7f) return helpers::Error::Msg("Cookie cannot contain control characters.");
  }
  return SessionCookie{std::string(helpers::kSessionCookieName), cookie, url.value.host};
}

RunEnd auth(const Settings& s, std::ostream& out) {
  const helpers::Credentials credentials{std::string(helpers::EnvOrEmpty("BRISEL_USERNAME")),
                                         std::string(helpers::EnvOrEmpty("BRISEL_PASSWORD"))};
  HttpClient client;
  helpers::Result<HttpResponse> answer = client.Post(s.address + "/login", helpers::ToJson(credentials),
                                                     {std::string(kJsonContent)}, Redirects::kFollow);
  if (!answer.ok()) return RunEnd::Fatal("auth failed: " + answer.err.message());
  if (answer.value.status != 200) {
    return RunEnd::Fatal("Invalid credentials or server error: " + answer.value.body +
                         "\n Status code: " + std::to_string(answer.value.status));
  }
  std::optional<std::string> token = findCookie(answer.value.set_cookies, helpers::kSessionCookieName);
  if (!token) return RunEnd::Fatal("Auth cookie not found.");
  out << *token << '\n';
  return RunEnd::Status(0);
}

RunEnd runCommand(const Settings& s, HttpClient& items, std::ostream& out) {
  if (s.cmd == "auth") return auth(s, out);
  if (const ItemCommand* command = findItemCommand(s.cmd)) return sendItem(*command, s, items, out);
  return RunEnd::Status(0);
}

}  // namespace ctl
