// Markup stored to be shown: every field of every record holds a script, and
// no page of the real server shows one unescaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/hostile_site.h"

namespace hostile_testing {
namespace {

// --- markup stored to be shown ------------------------------------------------------------

// Each payload names the field it was stored in, so a leak says where it
// came from.
std::string Markup(const std::string& field) {
  return "<script>alert('" + field + "')</script><img src=x onerror=alert('" + field + "')>\"'";
}
std::string scriptUrl(const std::string& field) { return "javascript:alert('" + field + "')"; }

// The fields whose payload survived unescaped in `html`.
std::set<std::string> Leaks(const std::string& html) {
  // clang-format off
  static const std::regex kPatterns[] = {
      std::regex(R"(<script>alert\('([^']*)'\))"),
      std::regex(R"(<img src=x onerror=alert\('([^']*)'\))"),
      std::regex(R"re((?:href|src|action|formaction|hx-get|hx-post|hx-put|hx-patch|hx-delete)\s*=\s*["']?\s*javascript:alert\('([^']*)')re",
                 std::regex::icase),
  };
  // clang-format on
  std::set<std::string> fields;
  for (const std::regex& pattern : kPatterns) {
    for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator();
         ++it) {
      fields.insert((*it)[1]);
    }
  }
  return fields;
}

std::string joined(const std::set<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : ", ") + f;
  return out;
}

TEST(HostileMarkup, StoredMarkupIsEscapedOnEveryPage) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());
  const HeaderList session = probe::Session(token, kJson);
  const auto post_json = [&](const std::string& path, const nlohmann::json& body) {
    const FetchResult r = Fetch("POST", url + path, session, body.dump());
    EXPECT_EQ(r.status, 200) << path << " " << body.dump() << ": " << r.body;
  };

  for (const std::string& category : std::vector<std::string>{"blog", "creative", "homepage"}) {
    post_json("/admin/posts", {{"title", Markup("post.title." + category)},
                               {"body", Markup("post.body." + category) + "\n\nmore text"},
                               {"created", Markup("post.created." + category)},
                               {"category", category},
                               {"sample", Markup("post.sample." + category)}});
  }
  post_json("/admin/posts",
            {{"title", "odd category"}, {"body", "b"}, {"category", Markup("post.category")}});
  // Menu and panel links are fetched into the page, so only site paths are
  // stored; the markup then rides inside one.
  const auto refused_json = [&](const std::string& path, const nlohmann::json& body) {
    const FetchResult r = Fetch("POST", url + path, session, body.dump());
    EXPECT_EQ(r.status, 400) << path << " " << body.dump() << ": " << r.body;
  };
  refused_json("/admin/menu", {{"link", scriptUrl("menu.link")}, {"text", Markup("menu.text")}});
  refused_json("/admin/menu", {{"link", Markup("menu.link.markup")}, {"text", "plain"}});
  refused_json("/admin/panel",
               {{"tables", {{"c", {{{"display_name", "d"}, {"link", scriptUrl("admin.link")}}}}}}});
  post_json("/admin/menu", {{"link", "/" + scriptUrl("menu.link")}, {"text", Markup("menu.text")}});
  post_json("/admin/menu", {{"link", "/" + Markup("menu.link.markup")}, {"text", "plain"}});
  post_json(
      "/admin/navbar",
      {{"png", "iVBORw0KGgo="}, {"link", Markup("navbar.link")}, {"redirect", scriptUrl("navbar.redirect")}});
  post_json("/admin/navbar", {{"png", "iVBORw0KGgo="},
                              {"link", scriptUrl("navbar.link.url")},
                              {"redirect", Markup("navbar.redirect.markup")}});
  post_json("/admin/panel",
            {{"tables",
              {{Markup("admin.category"),
                {{{"display_name", Markup("admin.display_name")}, {"link", "/" + scriptUrl("admin.link")}},
                 {{"display_name", "plain"}, {"link", "/" + Markup("admin.link.markup")}}}}}}});

  const std::string boundary = "XyZ";
  const std::string upload = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" +
                             Markup("image.title") + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n" +
                             Markup("image.desc") + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n"
                             "bytes\r\n--" +
                             boundary + "--\r\n";
  const FetchResult uploaded =
      Fetch("POST", url + "/admin/upload",
            probe::Session(token, {{"Content-Type", "multipart/form-data; boundary=XyZ"}}), upload);
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;

  const auto ids = probe::Db(server.work().File("sqlite.db")).Column("SELECT id FROM posts");
  ASSERT_TRUE(ids && ids->size() == 4);

  // Pages and fragments that show stored fields, and the field that each
  // must show escaped (so that the check below is not passing on a page
  // that shows nothing).
  std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
      {"/", {"menu.text", "post.body.homepage"}},
      {"/blog", {"post.title.blog"}},
      {"/creative", {"post.title.creative"}},
      {"/digital", {"image.title", "image.desc"}},
      {"/login", {}},
      {"/admin/panel", {"admin.display_name", "admin.category"}},
      {"/admin/posts/all", {"post.title.blog", "post.title.homepage"}},
      {"/admin/posts", {}},
      {"/admin/upload", {}},
      {"/admin/options/%3Cscript%3Ealert('options.id')%3C%2Fscript%3E", {"options.id"}},
  };
  // A card's excerpt is the body as plain text: its markup shows neither raw
  // nor escaped.
  const std::string cards = Fetch("GET", url + "/blog").body;
  EXPECT_THAT(cards, Not(HasSubstr("post.body.blog")));
  EXPECT_THAT(cards, HasSubstr("more text"));
  // The one page where raw markup is expected: it shows the detector works.
  const auto blog_ids =
      probe::Db(server.work().File("sqlite.db")).Column("SELECT id FROM posts WHERE category = 'blog'");
  ASSERT_TRUE(blog_ids && blog_ids->size() == 1);
  EXPECT_EQ(Leaks(Fetch("GET", url + "/writing/" + blog_ids->front()).body).count("post.body.blog"), 1u);

  for (const std::string& id : *ids) {
    pages.push_back({"/writing/" + id, {}});
    pages.push_back({"/admin/posts/" + id, {}});
  }

  for (const auto& [path, shown] : pages) {
    // The login page redirects a live session away.
    const FetchResult page =
        Fetch("GET", url + path, path == "/login" ? HeaderList{} : probe::Session(token));
    const bool is_post_page = path.rfind("/writing/", 0) == 0;
    // A homepage or configuration post answers /writing with an empty 404.
    if (!is_post_page) {
      EXPECT_EQ(page.status, 200) << path;
    }
    std::set<std::string> leaks = Leaks(page.body);
    if (is_post_page) {
      // The Markdown body is trusted HTML by design: raw HTML in a post
      // reaches the post page as written. Nothing else may.
      std::erase_if(leaks, [](const std::string& f) { return f.rfind("post.body.", 0) == 0; });
    }
    EXPECT_EQ(joined(leaks), "") << path << " shows these fields unescaped";
    for (const std::string& field : shown) {
      EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(&#39;" + field))
          << path << " does not show " << field;
    }
  }

  // Failed uploads answer with an error text in the status fragment.
  const struct {
    std::string content_type;
    std::string body;
  } failures[] = {
      {"multipart/form-data; boundary=" + Markup("upload_status.boundary"), "x"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"" +
                                                Markup("upload_status.name") + "\"\r\n\r\nx\r\n--XyZ--\r\n"},
      {"multipart/form-data; boundary=XyZ",
       "--XyZ\r\n" + Markup("upload_status.header") + "\r\n\r\nx\r\n--XyZ--\r\n"},
      {Markup("upload_status.type"), "x"},
  };
  for (const auto& f : failures) {
    const FetchResult r = Fetch("POST", url + "/admin/upload",
                                probe::Session(token, {{"Content-Type", f.content_type}}), f.body);
    EXPECT_EQ(r.status, 500) << f.content_type;
    EXPECT_EQ(joined(Leaks(r.body)), "") << f.content_type << ": " << r.body;
  }
}

}  // namespace
}  // namespace hostile_testing
