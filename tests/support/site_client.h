// SiteClient helpers: log in to a running site and fill its store through
// the administration interface, for integration tests.
//
//   ServerProcess server;
//   const std::string base = server.StartSite();
//   const Admin admin = LoginAdmin(base);               // throws when refused
//   AddPost(admin, {.title = "Hello", .body = "Hi", .category = "blog"});
//   AddNavbar(admin, png_bytes, "mail.png", "mailto:me@example.org");
//   const std::vector<std::string> ids = Uuids(Fetch("GET", base + "/blog").body);
//
// Every seeding helper sends exactly one request and returns the answer
// unchanged (status, headers, body); none of them checks the status, so a
// test can also seed with hostile or broken bodies and assert the refusal.
// Bodies are built here with our own JSON and Base64 writers, never the
// server's, so a fault in the server's decoding can't cancel out.
// Nothing here throws except LoginAdmin; all functions are thread-safe.
// The Stored* readers look into the database file itself, for checks that
// the pages can't make.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace testing_support {

// A base URL ("http://127.0.0.1:PORT", no trailing slash) and the value of
// a live X-Server-Auth session cookie for it.
struct Admin {
  std::string base;
  std::string cookie;

  // {"Cookie", "X-Server-Auth=<cookie>"}, for requests built by hand.
  HeaderList CookieHeader() const;
};

// POST /login with a JSON body {"username","password"}. Returns the value
// of the X-Server-Auth cookie that the answer sets, or "" when the login
// is refused or no such cookie comes back.
std::string Login(const std::string& base, std::string_view user = kSiteUsername,
                  std::string_view pass = kSitePassword);

// Login with the site's administrator; throws std::runtime_error when no
// cookie comes back.
Admin LoginAdmin(const std::string& base);

// A post as the editor sends it. "id" is sent only when set: the store
// gives every new post an identifier of its own anyway.
struct PostFields {
  std::string title = {};
  std::string created = {};
  std::string body = {};
  std::string category = {};
  std::optional<std::string> id = std::nullopt;
};

// POST /admin/posts with a JSON body as given, or built from `post`.
FetchResult AddPost(const Admin& admin, std::string_view doc_json);
FetchResult AddPost(const Admin& admin, const PostFields& post);

// POST /admin/menu {"link","text"}.
FetchResult AddMenu(const Admin& admin, std::string_view link, std::string_view text);

// POST /admin/navbar {"png" (Base64 of `png`),"link","redirect"}.
FetchResult AddNavbar(const Admin& admin, std::string_view png, std::string_view link,
                      std::string_view redirect);

// POST /admin/asset {"Name","Data" (Base64 of `data`)}.
FetchResult AddAsset(const Admin& admin, std::string_view name, std::string_view data);

// POST /admin/panel {"tables":{category:[{"display_name","link"}]}}: one row.
FetchResult AddAdminRow(const Admin& admin, std::string_view category, std::string_view display_name,
                        std::string_view link);

// A multipart upload: part "file" (omitted when `file` is nullopt) with the
// given file name, and the text parts "title" and "description".
struct UploadFields {
  std::optional<std::string> file = std::nullopt;
  std::string title = {};
  std::string description = {};
  std::string file_name = "picture.jpg";
};

// POST `path` (the form's /admin/images/upload by default) as
// multipart/form-data.
FetchResult Upload(const Admin& admin, const UploadFields& fields,
                   std::string_view path = "/admin/images/upload");

// Sends `json` with Content-Type application/json and the session cookie.
FetchResult SendJson(const Admin& admin, std::string_view method, std::string_view path,
                     std::string_view json);

// `text` as a JSON string literal, quotes included; control characters,
// quotes and backslashes escaped. Bytes pass through unchanged otherwise.
std::string JsonQuote(std::string_view text);

// Standard Base64 with padding.
std::string Base64(std::string_view bytes);

// Identifiers read straight from the server's database file `db_path`
// (opened read-only), in row order: the posts of `category` (some, like
// "configuration", are shown on no page) and all images. Empty when the
// file can't be read.
std::vector<std::string> StoredPostIds(const std::string& db_path, std::string_view category);
std::vector<std::string> StoredImageIds(const std::string& db_path);

// Every canonical lowercase UUID in `text`, in order of appearance,
// repeats kept: the identifiers that a page links to.
std::vector<std::string> Uuids(std::string_view text);

// The identifiers of the posts that `html` links to ("/writing/<id>"), each
// once, in order of first appearance: a listing's cards, whether a card
// names its post once or twice (href and hx-get).
std::vector<std::string> PostIds(std::string_view html);

}  // namespace testing_support
