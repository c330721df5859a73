/*
 * Turns one set of parsed options into an action against the site's administration interface and
 * reports how the run should end. RunCommand picks a handler by name; the handler checks its
 * options, builds JSON where it needs some, sends it and prints the outcome. Two constant tables
 * hold the paths, messages and exit statuses, so item uploads share sendItem, while listing and
 * removal share listedItems. Removal first fetches the current list and takes the request body
 * from the entry it picks. Requests made with a session get their header through prepareCookie;
 * auth obtains the cookie value in the first place, on a client of its own.
 */
#include "commands.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "helpers/base/environment.h"
#include "helpers/base/files.h"
#include "helpers/base/paths.h"
#include "helpers/base/text.h"
#include "helpers/json/record_json.h"
#include "helpers/records/records.h"
#include "helpers/records/session_cookie.h"
#include "url.h"

namespace ctl {
namespace {

constexpr std::string_view kRequestFailed = "There was an error performing the desired request: ";
constexpr std::string_view kJsonContent = "Content-Type: application/json";

enum class Item { kMenu, kAdmin, kAsset, kNav };

// One row per upload command. The row carries what differs between them outside the JSON body, so
// sendItem needs no branch of its own; itemBody and missingForItem switch on `item` for the rest.
struct ItemCommand {
  std::string_view name;
  Item item;
  std::string_view path;
  std::string_view success;
  // The exit status of the run when the server answers with anything but 200. It differs between
  // commands, so a script can depend on it; a request that got no answer ends with 1 instead.
  int refusal_status;
};

// A new row also needs a case in missingForItem and in itemBody, where an item that is not handled
// earlier falls through to the navigation-bar body. The names are repeated by hand in
// kKnownCommands and CommandsUsage.
constexpr ItemCommand kItemCommands[] = {
    {"menu", Item::kMenu, "/admin/menu", "menu item uploaded successfully.", 3},
    {"admin", Item::kAdmin, "/admin/panel", "admin item added successfully.", 4},
    {"asset", Item::kAsset, "/admin/asset", "png item upload successfully.", 2},
    {"nav", Item::kNav, "/admin/navbar", "navigation bar item upload successfully.", 2},
};

// Returns a pointer into the constant table, so it stays valid for the whole run. Null means that
// the word is not an item command, and RunCommand then goes on to the other commands.
const ItemCommand* findItemCommand(std::string_view name) {
  for (const ItemCommand& c : kItemCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The value of the first Set-Cookie whose name is exactly `name`.
std::optional<std::string> findCookie(const std::vector<std::string>& set_cookies, std::string_view name) {
  for (std::string_view header : set_cookies) {
    // Cuts off the attributes: `name="abc"; Path=/` leaves `name="abc"`. Without a semicolon, find
    // gives npos and substr keeps the whole header.
    std::string_view pair = header.substr(0, header.find(';'));
    // Splits at the first equals sign, so a value that itself contains one, such as base64
    // padding, stays whole.
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || helpers::Trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = helpers::Trim(pair.substr(eq + 1));
    // Strips one pair of surrounding quotes, so `"abc"` gives abc. The size check keeps a lone
    // quote, which is both front and back, from being taken for a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

// Why an item was not accepted, in a few words for the administrator.
std::string refusalReason(const HttpResponse& answer) {
  // Redirects are refused for these requests, so a 3xx answer arrives here as it is. One that
  // leads to /login is read as a session that the server did not accept; another target is named
  // as it stands. If there is no target, the body or the bare status has to explain the refusal.
  if (answer.status >= 300 && answer.status < 400) {
    helpers::Result<UrlParts> target = ParseUrl(answer.redirect_url);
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
    // operator[] creates the column, so the page sent holds exactly one column with one button,
    // even when -col is empty.
    page.Tables[s.col].push_back(helpers::TableData{s.text, s.redirect});
    return helpers::ToJson(page);
  }
  // Printed before the file is read, so this line appears even when reading then fails.
  if (item == Item::kNav) out << s.pngFile << '\n';
  // The file's errors as the C library words them: "open <path>: No such file or directory".
  helpers::Result<std::string> png =
      helpers::ReadWholeFile(s.pngFile, {.reason = helpers::ReasonCase::kAsWritten});
  if (!png.ok()) return png.err;
  const std::string name = helpers::BaseName(s.pngFile);
  // The asset and navigation-bar bodies both name the file by its base name: icons/rss.png is sent
  // as rss.png. namedBy applies the same cut when an icon is to be removed.
  if (item == Item::kAsset) return helpers::ToJson(helpers::Asset{name, std::move(png.value)});
  out << name << '\n';
  return helpers::ToJson(helpers::NavBarItem{std::move(png.value), name, s.redirect});
}

// What an item command needs besides -cookie: the first missing flag's
// complaint, or "" when nothing is missing.
std::string missingForItem(const ItemCommand& command, const Settings& s) {
  // Checked before the file is read or anything is sent. Only the first gap is reported, so a menu
  // command with neither -text nor -redirect complains about -text.
  const std::string cmd = "-cmd " + std::string(command.name);
  switch (command.item) {
    case Item::kMenu:
      if (s.text.empty()) return cmd + " needs a -text to show";
      if (s.redirect.empty()) return cmd + " needs a -redirect to link to";
      break;
    case Item::kAdmin:  // an empty -col files the button under the empty column name
      if (s.text.empty()) return cmd + " needs a -text to show";
      if (s.redirect.empty()) return cmd + " needs a -redirect to link to";
      break;
    case Item::kNav:
      if (s.pngFile.empty()) return cmd + " needs a -png icon";
      if (s.redirect.empty()) return cmd + " needs a -redirect to link to";
      break;
    case Item::kAsset:
      if (s.pngFile.empty()) return cmd + " needs a -png file";
      break;
  }
  return "";
}

// Sends one request with the session cookie: a POST of `body` to `path`, or
// a GET of `path` when there is no body. Returns nothing and fills `answer`
// when the server answered 200; otherwise prints why and returns how the
// run ends: status 1 when the request failed, `refusal_status` when the
// server refused it.
std::optional<RunEnd> sendAndReport(const Settings& s, HttpClient& client, std::string_view path,
                                    const std::optional<std::string>& body, int refusal_status,
                                    std::ostream& out, HttpResponse& answer) {
  // A bad address or cookie ends the run here, before any traffic.
  helpers::Result<SessionCookie> cookie = prepareCookie(s.address, s.cookie);
  if (!cookie.ok()) return RunEnd::Fatal(cookie.err.message());
  const std::vector<std::string> headers = {std::string(kJsonContent), cookie.value.HeaderLine()};
  const std::string url = s.address + std::string(path);
  // An empty optional, not an empty string, is what selects GET. Redirects are refused so that a
  // bounce to the login page is seen as a refusal instead of being followed to a page that answers
  // 200.
  helpers::Result<HttpResponse> sent = body ? client.Post(url, *body, headers, Redirects::kRefuse)
                                            : client.Get(url, headers, Redirects::kRefuse);
  if (!sent.ok()) {
    out << kRequestFailed << ' ' << sent.err.message() << '\n';
    return RunEnd::Status(1);
  }
  if (sent.value.status != 200) {
    out << kRequestFailed << ' ' << refusalReason(sent.value) << '\n';
    return RunEnd::Status(refusal_status);
  }
  // `answer` is written on this path alone; after an early end the caller's object is still as it
  // was passed in.
  answer = std::move(sent.value);
  return std::nullopt;
}

// The order matters: missing options are a misuse (status 2) and must be found before itemBody
// prints or reads a file. An unreadable file is fatal (status 1), also before any request. After
// that sendAndReport decides, and an empty result from it means the server accepted the item.
RunEnd sendItem(const ItemCommand& command, const Settings& s, HttpClient& client, std::ostream& out) {
  if (std::string missing = missingForItem(command, s); !missing.empty()) return RunEnd::Misuse(missing);
  helpers::Result<std::string> body = itemBody(command.item, s, out);
  if (!body.ok()) return RunEnd::Fatal(body.err.message());
  HttpResponse answer;
  if (std::optional<RunEnd> end =
          sendAndReport(s, client, command.path, body.value, command.refusal_status, out, answer)) {
    return *end;
  }
  out << command.success << '\n';
  return RunEnd::Status(0);
}

// --- list and remove --------------------------------------------------------

struct KindRoutes {
  // Matched exactly against -kind, and also passed on to listedItems, missingForRemoval and
  // namedBy, which compare it with the same words.
  std::string_view kind;
  std::string_view list_path;
  // Empty marks a kind that can be listed but not removed; removeItem tests for this before it
  // sends anything.
  std::string_view remove_path;
  std::string_view removed;  // the success message of remove
  int refusal_status;        // as for the item command of the same kind
};

// A new kind also needs a branch in listedItems, whose final else reads the answer as an admin
// page, and its own rule in missingForRemoval and namedBy. unknownKind spells the names out again.
constexpr KindRoutes kKinds[] = {
    {"menu", "/admin/menu/items", "/admin/menu/remove", "menu item removed successfully.", 3},
    {"nav", "/admin/navbar/items", "/admin/navbar/remove", "navigation bar item removed successfully.", 2},
    {"admin", "/admin/panel/items", "/admin/panel/remove", "admin item removed successfully.", 4},
    // Posts are listed only: they are edited in the browser.
    {"posts", "/admin/posts/list", "", "", 1},
};

// Null for an unknown or empty kind; both callers turn that into unknownKind's complaint.
const KindRoutes* findKind(std::string_view kind) {
  for (const KindRoutes& k : kKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Tells a forgotten -kind from a misspelt one. -cmd is named because list and remove share this
// message.
std::string unknownKind(const Settings& s) {
  std::string what = s.kind.empty() ? "-cmd " + s.cmd + " needs a -kind" : "unknown -kind \"" + s.kind + "\"";
  return what + "; known kinds: menu, nav, admin, posts (list only)";
}

// One item of a list answer: the line `list` prints for it, the body that
// removes exactly it, and the fields a removal may name it by.
struct ListedItem {
  // Fields are joined by tabs and are not escaped.
  std::string line;
  // Sent as it stands to the kind's remove_path. It is empty for posts, which have no such path.
  std::string removal;
  std::string text;    // menu: LinkText; admin: DisplayName; nav: the icon's name
  std::string link;    // menu: MenuLink; admin: Link; nav: Redirect
  std::string column;  // admin only
};

// The items of the JSON the server answered, in its order.
helpers::Result<std::vector<ListedItem>> listedItems(std::string_view kind, const std::string& json) {
  // The position in this vector is what -index counts, from 1, so list and remove must both build
  // it here to agree on the numbers.
  std::vector<ListedItem> listed;
  if (kind == "menu") {
    std::vector<helpers::MenuLinkPair> items;
    if (helpers::Error err = helpers::BindJson(json, items)) return err;
    for (const auto& item : items) {
      listed.push_back(
          {item.LinkText + '\t' + item.MenuLink, helpers::ToJson(item), item.LinkText, item.MenuLink, ""});
    }
  } else if (kind == "posts") {
    std::vector<helpers::Document> posts;
    if (helpers::Error err = helpers::BindJson(json, posts)) return err;
    for (const auto& post : posts) {
      // An unset publish time becomes "-", so the column is never blank and the fields after it
      // keep their places.
      listed.push_back({post.State + '\t' + (post.PublishAt.empty() ? "-" : post.PublishAt) + '\t' +
                            post.Category + '\t' + post.Ident.str() + '\t' + post.Title,
                        "", post.Title, post.Ident.str(), ""});
    }
  } else if (kind == "nav") {
    std::vector<helpers::NavBarItem> items;
    if (helpers::Error err = helpers::BindJson(json, items)) return err;
    for (const auto& item : items) {
      // An icon is removed by its name: the removal body carries no picture and an empty redirect,
      // while the listed line still shows where the icon leads.
      listed.push_back({item.Link + '\t' + item.Redirect,
                        helpers::ToJson(helpers::NavBarItem{std::nullopt, item.Link, ""}), item.Link,
                        item.Redirect, ""});
    }
  } else {
    helpers::AdminPage page;
    if (helpers::Error err = helpers::BindJson(json, page)) return err;
    // Flattens the columns into one numbering: with two buttons in the first column and one in the
    // second, the latter is -index 3.
    for (const auto& [column, rows] : page.Tables) {
      for (const auto& row : rows) {
        // A page that holds just this row under its column, the same shape as the body that adds a
        // button.
        helpers::AdminPage one;
        one.Tables[column].push_back(row);
        listed.push_back({column + '\t' + row.DisplayName + '\t' + row.Link, helpers::ToJson(one),
                          row.DisplayName, row.Link, column});
      }
    }
  }
  return listed;
}

// What a removal without -index must name, or "" when it names enough.
std::string missingForRemoval(std::string_view kind, const Settings& s) {
  if (kind == "menu" && s.text.empty())
    return "-cmd remove -kind menu needs the item's -text (or its -index)";
  if (kind == "nav" && s.pngFile.empty())
    return "-cmd remove -kind nav needs the icon's -png name (or its -index)";
  // Adding a button accepts an empty -col, but removal by name does not, so a button under the
  // empty column can be removed only through -index.
  if (kind == "admin" && (s.col.empty() || s.text.empty())) {
    return "-cmd remove -kind admin needs the button's -col and -text (or its -index)";
  }
  return "";
}

// Decides whether the options name this item. An icon is compared by base name alone, and
// -redirect plays no part. For menu links and buttons the text must match exactly, while -redirect
// narrows the choice only when it is given: with two "Home" links, -text Home matches both, and
// adding the link of one singles it out.
bool namedBy(std::string_view kind, const ListedItem& item, const Settings& s) {
  if (kind == "nav") return item.text == helpers::BaseName(s.pngFile);
  if (kind == "admin" && item.column != s.col) return false;
  return item.text == s.text && (s.redirect.empty() || item.link == s.redirect);
}

// Fetches the kind's list and prints one line per item. Nothing is printed until the whole answer
// has been parsed, so an unexpected answer ends as fatal without a partial list. An empty list
// prints nothing and ends with 0.
RunEnd listItems(const Settings& s, HttpClient& client, std::ostream& out) {
  const KindRoutes* kind = findKind(s.kind);
  if (kind == nullptr) return RunEnd::Misuse(unknownKind(s));
  HttpResponse answer;
  if (std::optional<RunEnd> end =
          sendAndReport(s, client, kind->list_path, std::nullopt, kind->refusal_status, out, answer))
    return *end;
  helpers::Result<std::vector<ListedItem>> items = listedItems(kind->kind, answer.body);
  if (!items.ok()) return RunEnd::Fatal("unexpected answer from the server: " + items.err.message());
  for (const ListedItem& item : items.value) out << item.line << '\n';
  return RunEnd::Status(0);
}

// Removes one item: the one at -index in the list, or the one that the
// given fields name. Several named alike are not guessed between: the run
// lists them and ends, so that nothing else goes.
RunEnd removeItem(const Settings& s, HttpClient& client, std::ostream& out) {
  const KindRoutes* kind = findKind(s.kind);
  if (kind == nullptr) return RunEnd::Misuse(unknownKind(s));
  if (kind->remove_path.empty()) {
    return RunEnd::Misuse("-kind " + s.kind + " can only be listed; change it in the browser's editor");
  }
  // Stays empty when no -index is given, which later selects matching by name. With -index the
  // naming options are neither required nor looked at.
  std::optional<std::size_t> index;
  if (!s.index.empty()) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(s.index.data(), s.index.data() + s.index.size(), n);
    // The whole string has to be a number: "3x" stops early, "-1" and "abc" do not parse, and a
    // value too large for size_t sets ec. Zero is refused because positions start at 1, which also
    // keeps the subtraction below from wrapping.
    if (ec != std::errc() || end != s.index.data() + s.index.size() || n == 0) {
      return RunEnd::Misuse("-index takes an item's position in the list, 1 for the first");
    }
    index = n;
  } else if (std::string missing = missingForRemoval(kind->kind, s); !missing.empty()) {
    return RunEnd::Misuse(missing);
  }

  // The position or name is resolved against this fresh list, not against what an earlier run
  // printed.
  HttpResponse listing;
  if (std::optional<RunEnd> end =
          sendAndReport(s, client, kind->list_path, std::nullopt, kind->refusal_status, out, listing))
    return *end;
  helpers::Result<std::vector<ListedItem>> items = listedItems(kind->kind, listing.body);
  if (!items.ok()) return RunEnd::Fatal("unexpected answer from the server: " + items.err.message());
  // Pointers into items.value, which must not be changed or moved from until the removal has been
  // sent.
  std::vector<const ListedItem*> chosen;
  if (index) {
    // Equal to the size is still valid: with 3 items, -index 3 picks element 2 and -index 4 ends
    // here.
    if (*index > items.value.size()) {
      out << "no item at -index " << *index << ": the list has " << items.value.size() << '\n';
      return RunEnd::Status(kind->refusal_status);
    }
    chosen.push_back(&items.value[*index - 1]);
  } else {
    for (const ListedItem& item : items.value) {
      if (namedBy(kind->kind, item, s)) chosen.push_back(&item);
    }
  }
  if (chosen.empty()) {
    out << "no " << kind->kind << " item matches; -cmd list -kind " << kind->kind << " shows them\n";
    return RunEnd::Status(kind->refusal_status);
  }
  if (chosen.size() > 1) {
    out << chosen.size() << " items match; nothing was removed. Name one with -index:\n";
    for (std::size_t i = 0; i < items.value.size(); ++i) {
      // Compares addresses, not contents, so the number printed is the item's place in the full
      // list. Matches at elements 0 and 3 are shown as -index 1 and -index 4, ready to be passed
      // back.
      if (std::find(chosen.begin(), chosen.end(), &items.value[i]) != chosen.end()) {
        out << "  -index " << i + 1 << '\t' << items.value[i].line << '\n';
      }
    }
    return RunEnd::Status(kind->refusal_status);
  }
  HttpResponse answer;
  // Exactly one item is left here, so front() is valid. The status for a refusal is the same as
  // for the listing request above.
  if (std::optional<RunEnd> end = sendAndReport(s, client, kind->remove_path, chosen.front()->removal,
                                                kind->refusal_status, out, answer))
    return *end;
  out << kind->removed << '\n';
  return RunEnd::Status(0);
}

// --- clean-pictures ----------------------------------------------------------

// Asks the server to clean the stored pictures of their metadata and prints
// its report, one line per picture. A refused request, or a picture that
// could not be cleaned, ends with status 1.
RunEnd cleanPictures(const Settings& s, HttpClient& client, std::ostream& out) {
  // Sends its own request instead of using sendAndReport; the refusal status is 1 here, the same
  // as for a failed request.
  helpers::Result<SessionCookie> cookie = prepareCookie(s.address, s.cookie);
  if (!cookie.ok()) return RunEnd::Fatal(cookie.err.message());
  helpers::Result<HttpResponse> sent =
      client.Post(s.address + "/admin/images/clean", "{}",
                  {std::string(kJsonContent), cookie.value.HeaderLine()}, Redirects::kRefuse);
  if (!sent.ok()) {
    out << kRequestFailed << ' ' << sent.err.message() << '\n';
    return RunEnd::Status(1);
  }
  if (sent.value.status != 200) {
    out << kRequestFailed << ' ' << refusalReason(sent.value) << '\n';
    return RunEnd::Status(1);
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value, which is not an
  // array and so ends in the same fatal message as JSON of another shape.
  const nlohmann::json report = nlohmann::json::parse(sent.value.body, nullptr, false);
  if (!report.is_array()) return RunEnd::Fatal("unexpected answer from the server: " + sent.value.body);
  bool all_clean = true;
  for (const nlohmann::json& entry : report) {
    // Reads a field as text, giving "" when the entry is not an object or the field is absent or
    // not a string. The checks have to come first: indexing a const object with a missing key is
    // undefined, and get would throw on another type.
    const auto text = [&entry](const char* key) {
      return entry.is_object() && entry.contains(key) && entry[key].is_string()
                 ? entry[key].get<std::string>()
                 : std::string();
    };
    const std::string result = text("result");
    // One bad picture settles the exit status, but the loop goes on so that the report is printed
    // in full.
    if (result == "refused" || result == "failed") all_clean = false;
    out << text("id") << '\t' << result << '\t' << text("title") << '\t' << text("detail") << '\n';
  }
  return RunEnd::Status(all_clean ? 0 : 1);
}

// Shown only in the complaint about an unknown or absent command; RunCommand does not match
// against it, so it has to be kept in step by hand.
constexpr std::string_view kKnownCommands = "auth, menu, admin, asset, nav, list, remove, clean-pictures";

}  // namespace

// The text is kept by hand beside the tables and handlers it describes; a new command or option
// needs a line here too.
std::string CommandsUsage() {
  return "Commands (-cmd):\n"
         "  auth     log in with BRISEL_USERNAME and BRISEL_PASSWORD; prints the session cookie's value\n"
         "  menu     add a side-menu link: -text, -redirect\n"
         "  admin    add an admin-panel button: -col, -text, -redirect\n"
         "  asset    store a file as an asset under its base name: -png\n"
         "  nav      add a navigation-bar icon: -png, -redirect\n"
         "  list     print the items of -kind menu, nav or admin, one per line, fields separated by tabs;\n"
         "           -kind posts: state, publish time (or -), category, identifier, title\n"
         "  remove   remove one item: -kind menu -text [-redirect], -kind nav -png,\n"
         "           -kind admin -col -text [-redirect], or any -kind with -index N (its line in list);\n"
         "           when several items match, they are listed and none is removed\n"
         "  clean-pictures\n"
         "           remove the location and camera data from the pictures stored before uploads were\n"
         "           cleaned; prints one line per picture: identifier, result, title, detail (tabs)\n"
         "Every command but auth needs -cookie, the value that auth printed. -address defaults to\n"
         "BRISEL_ADDRESS when that is set.\n";
}

// Parsing the address serves two ends: it rejects a malformed one before a request is made, and it
// supplies the host for `domain`. The name is fixed and the value is taken over unchanged.
helpers::Result<SessionCookie> prepareCookie(const std::string& address, const std::string& cookie) {
  helpers::Result<UrlParts> url = ParseUrl(address);
  if (!url.ok())
    return helpers::Error::Msg("unparseable address: " + address + " error: " + url.err.message());
  if (cookie.empty()) return helpers::Error::Msg("Cookie cannot be empty.");
  // The loop variable is unsigned because plain char may be signed, and bytes from 0x80 up would
  // then compare below 0x20 and be refused. A carriage return or line feed must not pass, since it
  // would end the header line early.
  for (unsigned char c : cookie) {
    if (c < 0x20 || c == 0x7f) return helpers::Error::Msg("Cookie cannot contain control characters.");
  }
  return SessionCookie{std::string(helpers::kSessionCookieName), cookie, url.value.host};
}

// Exchanges the two environment variables for a session cookie and prints only its value, which
// can then be passed as -cookie. Failures end as fatal, so `out` receives nothing but the value.
RunEnd auth(const Settings& s, std::ostream& out) {
  const helpers::Credentials credentials{std::string(helpers::EnvOrEmpty("BRISEL_USERNAME")),
                                         std::string(helpers::EnvOrEmpty("BRISEL_PASSWORD"))};
  // The server would only say "Invalid credentials": name what is missing.
  for (const auto& [name, value] : {std::pair{"BRISEL_USERNAME", &credentials.Username},
                                    std::pair{"BRISEL_PASSWORD", &credentials.Password}}) {
    if (value->empty()) {
      return RunEnd::Fatal(std::string(name) +
                           " is not set: -cmd auth logs in with BRISEL_USERNAME and BRISEL_PASSWORD");
    }
  }
  // Unlike the item requests, the login follows redirects, so the status and cookies examined
  // below are those of the final answer.
  HttpClient client;
  helpers::Result<HttpResponse> answer = client.Post(s.address + "/login", helpers::ToJson(credentials),
                                                     {std::string(kJsonContent)}, Redirects::kFollow);
  if (!answer.ok()) return RunEnd::Fatal("auth failed: " + answer.err.message());
  if (answer.value.status != 200) {
    return RunEnd::Fatal("Invalid credentials or server error: " + answer.value.body +
                         "\n Status code: " + std::to_string(answer.value.status));
  }
  // A 200 alone does not prove a login; without the session cookie there would be nothing to
  // print.
  std::optional<std::string> token = findCookie(answer.value.set_cookies, helpers::kSessionCookieName);
  if (!token) return RunEnd::Fatal("Auth cookie not found.");
  out << *token << '\n';
  return RunEnd::Status(0);
}

// Tries the commands in turn. `items` goes to each handler except auth, which makes its own
// client. A word that matches nothing sends no request and ends as a misuse with status 2.
RunEnd RunCommand(const Settings& s, HttpClient& items, std::ostream& out) {
  if (s.cmd == "auth") return auth(s, out);
  if (const ItemCommand* command = findItemCommand(s.cmd)) return sendItem(*command, s, items, out);
  if (s.cmd == "list") return listItems(s, items, out);
  if (s.cmd == "remove") return removeItem(s, items, out);
  if (s.cmd == "clean-pictures") return cleanPictures(s, items, out);
  const std::string what = s.cmd.empty() ? "no -cmd given" : "unknown command \"" + s.cmd + "\"";
  return RunEnd::Misuse(what + "; known commands: " + std::string(kKnownCommands));
}

}  // namespace ctl
