/*
 * Acts as the administrator of a running site over HTTP, and reads identifiers back from its pages
 * and its database file. Login trades credentials for a session cookie, and LoginAdmin pairs that
 * cookie with the base URL in the Admin that the seeding calls take. Those calls assemble JSON
 * text with JsonQuote and Base64 and pass through SendJson, while Upload writes a multipart body
 * itself. The readers at the end need no session: they query the file read-only or search text
 * with regular expressions.
 */
#include "support/site_client.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr std::string_view kCookieName = "X-Server-Auth";

// The value of `name` in one Set-Cookie line, if that line sets it.
std::optional<std::string> CookieValue(std::string_view set_cookie, std::string_view name) {
  const auto eq = set_cookie.find('=');
  if (eq == std::string_view::npos || set_cookie.substr(0, eq) != name) return std::nullopt;
  std::string_view value = set_cookie.substr(eq + 1);
  // "X-Server-Auth=abc; Path=/" gives "abc". Without a semicolon find returns npos and the whole
  // rest is taken; a further '=' stays in the value, since only the first one splits.
  value = value.substr(0, value.find(';'));
  return std::string(value);
}

HeaderList JsonHeaders(const Admin& admin) {
  HeaderList headers = admin.CookieHeader();
  headers.emplace_back("Content-Type", "application/json");
  return headers;
}

}  // namespace

HeaderList Admin::CookieHeader() const { return {{"Cookie", std::string(kCookieName) + "=" + cookie}}; }

std::string Login(const std::string& base, std::string_view user, std::string_view pass) {
  const std::string body = "{\"username\":" + JsonQuote(user) + ",\"password\":" + JsonQuote(pass) + "}";
  const FetchResult result = Fetch("POST", base + "/login", {{"Content-Type", "application/json"}}, body);
  // Any other status counts as a refusal, even if the answer sets a cookie.
  if (result.status != 200) return "";
  for (const std::string& line : result.Headers("Set-Cookie")) {
    if (auto value = CookieValue(line, kCookieName)) return *value;
  }
  return "";
}

Admin LoginAdmin(const std::string& base) {
  Admin admin{base, Login(base)};
  if (admin.cookie.empty()) throw std::runtime_error("login to " + base + " was refused");
  return admin;
}

FetchResult SendJson(const Admin& admin, std::string_view method, std::string_view path,
                     std::string_view json) {
  // The path is appended as it stands, so it must begin with a slash.
  return Fetch(method, admin.base + std::string(path), JsonHeaders(admin), json);
}

FetchResult AddPost(const Admin& admin, std::string_view doc_json) {
  return SendJson(admin, "POST", "/admin/posts", doc_json);
}

FetchResult AddPost(const Admin& admin, const PostFields& post) {
  std::string json = "{";
  // The comma belongs to this optional member, so the object stays valid without it. An id set to
  // "" is still sent.
  if (post.id) json += "\"id\":" + JsonQuote(*post.id) + ",";
  json += "\"title\":" + JsonQuote(post.title) + ",\"created\":" + JsonQuote(post.created) +
          ",\"body\":" + JsonQuote(post.body) + ",\"category\":" + JsonQuote(post.category) + "}";
  // A std::string converts to string_view but not to PostFields, so this picks the other overload
  // and does not recurse.
  return AddPost(admin, json);
}

FetchResult AddMenu(const Admin& admin, std::string_view link, std::string_view text) {
  return SendJson(admin, "POST", "/admin/menu",
                  "{\"link\":" + JsonQuote(link) + ",\"text\":" + JsonQuote(text) + "}");
}

FetchResult AddNavbar(const Admin& admin, std::string_view png, std::string_view link,
                      std::string_view redirect) {
  return SendJson(admin, "POST", "/admin/navbar",
                  "{\"png\":" + JsonQuote(Base64(png)) + ",\"link\":" + JsonQuote(link) +
                      ",\"redirect\":" + JsonQuote(redirect) + "}");
}

FetchResult AddAsset(const Admin& admin, std::string_view name, std::string_view data) {
  return SendJson(admin, "POST", "/admin/asset",
                  "{\"Name\":" + JsonQuote(name) + ",\"Data\":" + JsonQuote(Base64(data)) + "}");
}

FetchResult AddAdminRow(const Admin& admin, std::string_view category, std::string_view display_name,
                        std::string_view link) {
  return SendJson(admin, "POST", "/admin/panel",
                  "{\"tables\":{" + JsonQuote(category) + ":[{\"display_name\":" + JsonQuote(display_name) +
                      ",\"link\":" + JsonQuote(link) + "}]}}");
}

FetchResult Upload(const Admin& admin, const UploadFields& fields, std::string_view path) {
  // The boundary is fixed, so no part may contain it as a delimiter line; the server would end the
  // part there.
  const std::string boundary = "----brisel-test-boundary-7d1f0c";
  std::string body;
  // `extra` holds whole header lines, each with its own line end, or nothing; the "\r\n" after it
  // makes the blank line before the content. The last "\r\n" belongs to the next delimiter, not to
  // the content.
  const auto part = [&](std::string_view disposition, std::string_view extra, std::string_view content) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; " + std::string(disposition) + "\r\n" +
            std::string(extra) + "\r\n" + std::string(content) + "\r\n";
  };
  // An empty file still sends its part; only nullopt leaves it out.
  if (fields.file) {
    part("name=\"file\"; filename=\"" + fields.file_name + "\"", "Content-Type: application/octet-stream\r\n",
         *fields.file);
  }
  part("name=\"title\"", "", fields.title);
  part("name=\"description\"", "", fields.description);
  body += "--" + boundary + "--\r\n";

  HeaderList headers = admin.CookieHeader();
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  return Fetch("POST", admin.base + std::string(path), headers, body);
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would pass as control
        // characters without the cast; with it, UTF-8 text goes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as an addition because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, indexes
    // 19, 22, 5 and 46, so "TWFu". The casts keep high bytes from being sign-extended over their
    // neighbours.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], kAlphabet[n & 63]};
  }
  // One or two bytes may be left over; the missing ones count as zero bits and '=' fills the
  // group: "M" gives "TQ==", "Ma" gives "TWE=". Empty input matches neither case and gives "".
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1])
                                                                        << 8;
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], '='};
  }
  return out;
}

namespace {

// The first column of every row of `sql`, with `param` bound to the first
// placeholder when given.
std::vector<std::string> FirstColumn(const std::string& db_path, const char* sql,
                                     std::optional<std::string_view> param) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  // Read-only without the create flag, so a missing file is an error and no empty database appears
  // in its place.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed; closing a
    // null one does nothing.
    sqlite3_close(db);
    return values;
  }
  // The server may be writing to the same file; wait up to five seconds for its lock instead of
  // failing at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    // Placeholders count from 1. The length is passed because a string_view need not end in a null
    // byte.
    if (param) sqlite3_bind_text(stmt, 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // A NULL column comes back as a null pointer and is stored as "". The text is valid only
      // until the next step, so it is copied at once.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      values.emplace_back(text ? text : "");
    }
  }
  // The statement goes first, since sqlite3_close refuses while one is open. After a failed
  // prepare it is null, which finalize accepts.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return values;
}

}  // namespace

std::vector<std::string> StoredPostIds(const std::string& db_path, std::string_view category) {
  return FirstColumn(db_path, "SELECT id FROM posts WHERE category = ? ORDER BY row", category);
}

std::vector<std::string> StoredImageIds(const std::string& db_path) {
  return FirstColumn(db_path, "SELECT id FROM images ORDER BY row", std::nullopt);
}

std::vector<std::string> Uuids(std::string_view text) {
  // Nothing anchors the ends, so an identifier inside a longer run of hex digits is found too.
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::vector<std::string> found;
  for (std::cregex_iterator it(text.data(), text.data() + text.size(), kUuid), end; it != end; ++it) {
    found.push_back(it->str());
  }
  return found;
}

std::vector<std::string> PostIds(std::string_view html) {
  static const std::regex kLink("/writing/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
  std::vector<std::string> ids;
  for (std::cregex_iterator it(html.data(), html.data() + html.size(), kLink), end; it != end; ++it) {
    const std::string id = (*it)[1].str();
    // The linear search keeps the order of first appearance: links to A, B, A give A, B.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

}  // namespace testing_support
