// Drafts and scheduled posts on a running site: nothing public shows them
// before their time, and a scheduled post shows on every public surface
// once its time has come, with no write and no restart in between.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "helpers/base/calendar_time.h"
#include "support/decompress.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::HeaderList;

constexpr std::string_view kUnknownId = "00000000-0000-4000-8000-000000000000";

std::string postJson(std::string_view title, std::string_view category, std::string_view state,
                     std::string_view publish_at = "") {
  std::string json = "{\"title\":" + testing_support::JsonQuote(title) +
                     ",\"created\":\"2024-06-01 09:05:03 +0000 UTC\",\"body\":" +
                     testing_support::JsonQuote(std::string(title) + " body") +
                     ",\"category\":" + testing_support::JsonQuote(category);
  if (!state.empty()) json += ",\"state\":" + testing_support::JsonQuote(state);
  if (!publish_at.empty()) json += ",\"publish_at\":" + testing_support::JsonQuote(publish_at);
  return json + "}";
}

// A public address and how it is asked for: each variant is its own
// cached answer.
struct Surface {
  std::string label;
  std::string path;
  HeaderList headers;
};

std::vector<Surface> publicSurfaces(const std::string& soon_id) {
  const HeaderList page = {{"Accept", "text/html"}};
  const HeaderList fragment = {{"HX-Request", "true"}};
  const HeaderList gzip = {{"Accept-Encoding", "gzip"}};
  return {
      {"home", "/", page},
      {"blog page", "/blog", page},
      {"blog fragment", "/blog", fragment},
      {"blog gzip", "/blog", gzip},
      {"post page", "/writing/" + soon_id, page},
      {"post fragment", "/writing/" + soon_id, fragment},
      {"post plain", "/writing/" + soon_id, {}},
      {"feed", "/feed.xml", {}},
      {"sitemap", "/sitemap.xml", {}},
  };
}

class SchedulingTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = server_.StartSite();
    admin_ = testing_support::LoginAdmin(base_);
  }

  // The answer, its body decoded when it came compressed.
  FetchResult Get(const Surface& s) {
    FetchResult r = Fetch("GET", base_ + s.path, s.headers);
    if (r.Header("Content-Encoding") == "gzip") r.body = testing_support::Gunzip(r.body);
    return r;
  }

  std::string Add(std::string_view json) {
    FetchResult r = testing_support::AddPost(admin_, json);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  testing_support::ServerProcess server_;
  std::string base_;
  testing_support::Admin admin_;
};

TEST_F(SchedulingTest, AScheduledPostAppearsOnEveryPublicSurfaceAtItsTime) {
  using namespace std::chrono;
  const auto due = ceil<seconds>(system_clock::now()) + seconds(2);
  const std::string due_text = helpers::FormatRfc3339Utc(due);
  Add(postJson("Always here", "blog", ""));
  Add(postJson("Kept as a draft", "blog", "draft"));
  Add(postJson("Coming soon", "blog", "scheduled", due_text));
  Add(postJson("Welcome soon", "homepage", "scheduled", due_text));
  const std::vector<std::string> ids =
      testing_support::StoredPostIds(server_.work().File("sqlite.db"), "blog");
  ASSERT_EQ(ids.size(), 3u);
  const std::string draft_id = ids[1], soon_id = ids[2];

  // Before its time: every surface answers (and so caches) without it.
  const FetchResult unknown_plain = Fetch("GET", base_ + "/writing/" + std::string(kUnknownId));
  for (const Surface& s : publicSurfaces(soon_id)) {
    SCOPED_TRACE(s.label + " before");
    const FetchResult r = Get(s);
    if (s.path.rfind("/writing/", 0) == 0) {
      // The same answer as for an identifier that no post has.
      const FetchResult unknown = Get({s.label, "/writing/" + std::string(kUnknownId), s.headers});
      EXPECT_EQ(r.status, unknown.status);
      EXPECT_EQ(r.body, unknown.body);
    } else {
      EXPECT_EQ(r.status, 200);
    }
    if (s.path == "/blog" || s.path == "/feed.xml") {
      EXPECT_THAT(r.body, HasSubstr("Always here"));
    }
    EXPECT_THAT(r.body, Not(HasSubstr("Coming soon")));
    EXPECT_THAT(r.body, Not(HasSubstr("Welcome soon")));
    EXPECT_THAT(r.body, Not(HasSubstr(soon_id)));
    EXPECT_THAT(r.body, Not(HasSubstr("Kept as a draft")));
    EXPECT_THAT(r.body, Not(HasSubstr(draft_id)));
  }
  // The draft's own address is the unknown identifier's answer.
  const FetchResult draft = Fetch("GET", base_ + "/writing/" + draft_id);
  EXPECT_EQ(draft.status, unknown_plain.status);
  EXPECT_EQ(draft.body, unknown_plain.body);

  // Its time comes; nothing is written in between.
  std::this_thread::sleep_until(due + milliseconds(300));
  for (const Surface& s : publicSurfaces(soon_id)) {
    SCOPED_TRACE(s.label + " after");
    const FetchResult r = Get(s);
    EXPECT_EQ(r.status, 200);
    if (s.label == "home") {
      EXPECT_THAT(r.body, HasSubstr("Welcome soon"));
    } else if (s.path.rfind("/writing/", 0) == 0) {
      EXPECT_THAT(r.body, HasSubstr("Coming soon body"));
    } else {
      EXPECT_THAT(r.body, HasSubstr(soon_id));
    }
    EXPECT_THAT(r.body, Not(HasSubstr("Kept as a draft")));
  }
  // The feed dates the entry by its time, not by its earlier creation text.
  const FetchResult feed = Fetch("GET", base_ + "/feed.xml");
  const std::size_t entry = feed.body.find(soon_id);
  ASSERT_NE(entry, std::string::npos);
  const std::size_t updated = feed.body.find("<updated>", entry);
  ASSERT_NE(updated, std::string::npos);
  EXPECT_EQ(feed.body.substr(updated + 9, due_text.size()), due_text);
  // The draft is still nowhere.
  EXPECT_EQ(Fetch("GET", base_ + "/writing/" + draft_id).status, unknown_plain.status);
}

TEST_F(SchedulingTest, ABadStateIsRefusedAndNothingIsStored) {
  const struct {
    const char* label;
    std::string json;
  } cases[] = {
      {"unknown state", postJson("Bad 1", "blog", "secret")},
      {"scheduled without a time", postJson("Bad 2", "blog", "scheduled")},
      {"scheduled with a bad time", postJson("Bad 3", "blog", "scheduled", "tomorrow at nine")},
      {"scheduled without an offset", postJson("Bad 4", "blog", "scheduled", "2030-01-01T09:00:00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FetchResult r = testing_support::AddPost(admin_, c.json);
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, HasSubstr("nothing was stored"));
  }
  EXPECT_TRUE(testing_support::StoredPostIds(server_.work().File("sqlite.db"), "blog").empty());
  // An update with a bad state leaves the stored post as it was.
  Add(postJson("Good", "blog", "draft"));
  const std::vector<std::string> ids =
      testing_support::StoredPostIds(server_.work().File("sqlite.db"), "blog");
  ASSERT_EQ(ids.size(), 1u);
  const FetchResult r = testing_support::SendJson(
      admin_, "PATCH", "/admin/posts",
      "{\"id\":\"" + ids[0] +
          "\",\"title\":\"Changed\",\"body\":\"b\",\"category\":\"blog\",\"state\":\"gone\"}");
  EXPECT_EQ(r.status, 400);
  const FetchResult editor = Fetch("GET", base_ + "/admin/posts/" + ids[0], admin_.CookieHeader());
  EXPECT_THAT(editor.body, HasSubstr("Good"));
  EXPECT_THAT(editor.body, Not(HasSubstr("Changed")));
}

}  // namespace
