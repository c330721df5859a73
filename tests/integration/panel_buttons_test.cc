// The admin panel's buttons on the real server: each fetches its link and
// is replaced by the answer; the logout button posts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::ElementsAre;
using testing_support::Fetch;
using testing_support::FetchResult;

// Gives back whole button elements, tags included, in document order, so a caller can compare
// exact markup. Only buttons whose content is plain text match: [^<]* stops at the first tag, so
// <button><b>Save</b></button> would be passed over.
std::vector<std::string> Buttons(const std::string& html) {
  std::vector<std::string> out;
  const std::regex button("<button\\b[^>]*>[^<]*</button>");
  // A default-constructed iterator marks the end. The iterators point into html, so each match is
  // copied out with str().
  for (auto it = std::sregex_iterator(html.begin(), html.end(), button); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(PanelButtons, SwapThemselvesForTheirPage) {
  testing_support::ServerProcess server;
  const testing_support::Admin admin = testing_support::LoginAdmin(server.StartSite());
  // Two groups of two links, in the order the page is expected to show them.
  const FetchResult seeded = testing_support::SendJson(admin, "POST", "/admin/panel", R"({"tables":{
      "posts":[{"display_name":"All posts","link":"/admin/posts/all"},
               {"display_name":"New post","link":"/admin/posts/new"}],
      "site":[{"display_name":"Upload","link":"/admin/upload"},
              {"display_name":"Log out","link":"/admin/logout"}]}})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;

  testing_support::HeaderList headers = admin.CookieHeader();
  // htmx sends this header with its own requests, so the panel is asked for the way a page script
  // would.
  headers.emplace_back("HX-Request", "true");
  const FetchResult panel = Fetch("GET", admin.base + "/admin/panel", headers);
  ASSERT_EQ(panel.status, 200);
  const std::string style = " class=\"btn-primary\" style=\"color: white; font-size: larger;\"";
  // ElementsAre fixes number and order too, so a fifth button would fail.
  EXPECT_THAT(
      Buttons(panel.body),
      ElementsAre("<button" + style + " hx-get=\"/admin/posts/all\" hx-swap=\"outerHTML\">All posts</button>",
                  "<button" + style + " hx-get=\"/admin/posts/new\" hx-swap=\"outerHTML\">New post</button>",
                  "<button" + style + " hx-get=\"/admin/upload\" hx-swap=\"outerHTML\">Upload</button>",
                  "<button" + style + " hx-post=\"/admin/logout\" hx-swap=\"outerHTML\">Log out</button>"));
}

}  // namespace
