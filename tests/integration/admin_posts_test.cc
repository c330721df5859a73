// Post editing on the real server: creating, updating and deleting posts, the
// editor, the preview and the post directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/admin_site.h"

namespace admin_testing {
namespace {

// A site of its own with the defaults of AdminSite.
class AdminPosts : public AdminSite {};

// --- post editing ----------------------------------------------------------

TEST_F(AdminPosts, CreatingAPostGivesItAFreshIdentifier) {
  // Itself a well-formed version 4 identifier, so it would pass the pattern check below too; only
  // the comparison with it shows that the server ignores an identifier sent with POST and makes
  // its own.
  const std::string chosen = "11111111-2222-4333-8444-555555555555";
  FetchResult r =
      site_->Send("POST", "/admin/posts", token_,
                  PostJson("Fresh id", "Body of the fresh post.", "blog", "created as sent", chosen));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(StatusOf(r.body), kUpdated);
  // Looked up by title because the new identifier isn't known here. The site is shared by the
  // whole suite, so a title has to be unique among its tests for the one-row check to hold.
  auto rows = site_->Query("SELECT id, created, body, category, sample FROM posts WHERE title = 'Fresh id'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0], chosen);
  EXPECT_THAT(rows[0][0], ContainsRegex(kUuidV4));
  // A body this short is its own sample, with nothing appended. The identifier is skipped because
  // it was checked just above.
  EXPECT_THAT(rows[0], ElementsAre(testing::_, "created as sent", "Body of the fresh post.", "blog",
                                   "Body of the fresh post."));
}

// The PATCH sends a new value for each field except the identifier, so the stored row shows which
// ones were taken over: "second time" must be ignored, the other three replace the old values.
TEST_F(AdminPosts, UpdatingAPostKeepsItsCreationTimeAndRecomputesItsSample) {
  ASSERT_EQ(
      site_->Send("POST", "/admin/posts", token_, PostJson("Before update", "old body", "blog", "first time"))
          .status,
      200);
  auto rows = site_->Query("SELECT id FROM posts WHERE title = 'Before update'");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0][0];
  // Longer than a sample may be: of the 300 characters the first 256 are kept and " ..." is added,
  // 260 in all. A sample left over from "old body" would differ at once.
  const std::string long_body(300, 'x');

  FetchResult r = site_->Send("PATCH", "/admin/posts", token_,
                              PostJson("After update", long_body, "technical", "second time", id));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(StatusOf(r.body), kUpdated);
  // Selecting by the old identifier and expecting exactly one row shows that the existing post was
  // changed in place.
  EXPECT_THAT(
      site_->Query("SELECT title, created, body, category, sample FROM posts WHERE id = '" + id + "'"),
      ElementsAre(
          ElementsAre("After update", "first time", long_body, "technical", std::string(256, 'x') + " ...")));
}

TEST_F(AdminPosts, UpdatingOrDeletingAnUnknownPostSucceedsAndChangesNothing) {
  // The state holds row counts and the number of image files, so an update that inserted the
  // missing post, or a delete that took some other row, would alter it.
  const std::string before = site_->StoredState();
  FetchResult update =
      site_->Send("PATCH", "/admin/posts", token_,
                  PostJson("Ghost", "b", "blog", "t", "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(StatusOf(update.body), kUpdated);
  FetchResult del = site_->Send("DELETE", "/admin/posts/00000000-0000-4000-8000-000000000000", token_);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(StatusOf(del.body), Status("Delete Successful!", "green"));
  EXPECT_EQ(site_->StoredState(), before);
}

TEST_F(AdminPosts, DeletingAPostRemovesIt) {
  ASSERT_EQ(site_->Send("POST", "/admin/posts", token_, PostJson("Doomed", "b", "creative")).status, 200);
  auto rows = site_->Query("SELECT id FROM posts WHERE title = 'Doomed'");
  ASSERT_EQ(rows.size(), 1u);
  // DELETE names the post in the path, whereas PATCH takes the identifier from the JSON body.
  FetchResult r = site_->Send("DELETE", "/admin/posts/" + rows[0][0], token_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(StatusOf(r.body), Status("Delete Successful!", "green"));
  // A failed query returns no rows as well, but Query then records a test failure, so the empty
  // result can't hide one.
  EXPECT_THAT(site_->Query("SELECT id FROM posts WHERE title = 'Doomed'"), testing::SizeIs(0));
}

TEST_F(AdminPosts, PostBodiesThatCantBeBoundFailWithoutStoring) {
  // Two bodies are valid JSON with a field of the wrong type, one is cut off and one is empty. A
  // handler that stored before it finished binding would show in the state.
  const std::vector<std::string> bodies = {R"({"title":42,"body":"b","category":"blog"})",
                                           R"({"title":"t","body":["b"],"category":"blog"})",
                                           R"({"title":"t",)", ""};
  // Send adds the JSON content type to these methods even when the body is empty, so the requests
  // differ only in method and body.
  for (const char* method : {"POST", "PATCH"}) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(std::string(method) + " " + body);
      // Taken anew for each request, so that a stray row is blamed on the request that stored it
      // and not on those after it.
      const std::string before = site_->StoredState();
      FetchResult r = site_->Send(method, "/admin/posts", token_, body);
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(StatusOf(r.body), kUpdateFailed);
      EXPECT_EQ(site_->StoredState(), before);
    }
  }
}

TEST_F(AdminPosts, OptionsOfferDeleteAndModifyForAnyIdentifier) {
  // Neither identifier is created by a test here, and the first isn't even a UUID: the fragment
  // must be built from the path alone, without requiring a stored post.
  for (const std::string id : {"no-such-post", "6a3c5e1f-2b4d-4c6e-8f0a-1b2c3d4e5f60"}) {
    SCOPED_TRACE(id);
    FetchResult r = site_->Send("GET", "/admin/options/" + id, token_);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("hx-delete=\"/admin/posts/" + id + "\""));
    EXPECT_THAT(r.body, ContainsRegex("hx-get=\"/admin/posts/" + id + "\" hx-target=\"#main\">Modify<"));
  }
}

// The "Created" text of an editor: "YYYY-MM-DD HH:MM:SS[.fraction] +0000 UTC",
// the fraction without trailing zeros.
TEST_F(AdminPosts, NewPostEditorPostsAndOffersTheCurrentUtcTime) {
  FetchResult r = site_->Send("GET", "/admin/posts", token_);
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"(<form hx-post="/admin/posts")"));
  EXPECT_THAT(r.body, Not(HasSubstr("hx-patch")));
  // Group 1 is the whole text and groups 2 to 7 are year to second. The fraction has one to nine
  // digits and can't end in zero: ".5" matches, ".50" doesn't. The optional line break is there
  // because HTML drops one directly after the opening textarea tag.
  static const std::regex kCreated(
      R"(name="created"[^>]*>\n?((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(\.\d{0,8}[1-9])? \+0000 UTC)</textarea>)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.body, m, kCreated)) << r.body;
  std::tm shown{};
  // A tm counts years from 1900 and months from 0, so June 2024 becomes 124 and 5.
  shown.tm_year = std::stoi(m[2]) - 1900;
  shown.tm_mon = std::stoi(m[3]) - 1;
  shown.tm_mday = std::stoi(m[4]);
  shown.tm_hour = std::stoi(m[5]);
  shown.tm_min = std::stoi(m[6]);
  shown.tm_sec = std::stoi(m[7]);
  // timegm reads the fields as UTC whatever the zone of the test process; mktime would apply the
  // local one. The server runs in Asia/Kolkata, 5:30 ahead, so local time labelled as UTC would be
  // off by 19800 seconds, far beyond the 120 allowed for a slow answer.
  const long skew = static_cast<long>(timegm(&shown) - std::time(nullptr));
  EXPECT_LT(std::labs(skew), 120) << m[1] << " is not the current time in UTC";
  // The expected text closes the tag right after the value, so an option marked as selected
  // wouldn't match.
  for (const auto& topic : {"technical", "blog", "creative", "homepage"}) {
    EXPECT_THAT(r.body, HasSubstr(std::string("<option value=\"") + topic + "\">"));
  }
}

TEST_F(AdminPosts, EditorShowsAPostWithItsBodyRaw) {
  // Markdown, HTML, an ampersand and line breaks in one body, so that rendering, missing escapes
  // and lost lines would each show in the editor.
  const std::string body = "# Heading\n\n<b>bold</b> & *em*\nsecond line";
  ASSERT_EQ(
      site_->Send("POST", "/admin/posts", token_, PostJson("To edit", body, "homepage", "when made")).status,
      200);
  auto rows = site_->Query("SELECT id FROM posts WHERE title = 'To edit'");
  ASSERT_EQ(rows.size(), 1u);
  FetchResult r = site_->Send("GET", "/admin/posts/" + rows[0][0], token_);
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"(<form hx-patch="/admin/posts")"));
  // The preview control uses hx-post as well, so the check has to name the path and not just the
  // attribute.
  EXPECT_THAT(r.body, Not(HasSubstr(R"(hx-post="/admin/posts")")));
  EXPECT_THAT(r.body, HasSubstr(">Editing: To edit</p>"));
  EXPECT_THAT(r.body, ContainsRegex("name=\"title\"[^>]*>\n?To edit</textarea>"));
  // The update finds its post by this field, so it must carry the stored identifier and not be
  // editable.
  EXPECT_THAT(r.body, HasSubstr(R"(name="id" type="text" readonly value=")" + rows[0][0] + "\""));
  EXPECT_THAT(r.body, ContainsRegex("name=\"created\"[^>]*>\n?when made</textarea>"));
  EXPECT_THAT(r.body, HasSubstr(R"(<option value="homepage" selected>homepage</option>)"));
  EXPECT_THAT(r.body, HasSubstr(R"(hx-post="/admin/preview")"));
  // The HTML is escaped exactly once, so the browser turns it back into the stored body and no tag
  // in a post can close the textarea early. The Markdown signs stay as typed.
  EXPECT_THAT(r.body, HasSubstr("# Heading\n\n&lt;b&gt;bold&lt;/b&gt; &amp; *em*\nsecond line</textarea>"));
  EXPECT_THAT(r.body, Not(HasSubstr("<h1")));
}

TEST_F(AdminPosts, EditorForAnUnknownPostAnswersTheStoreError) {
  // Unlike the options fragment, the editor needs the stored row, so an unknown identifier is an
  // error here.
  FetchResult r = site_->Send("GET", "/admin/posts/no-such-post", token_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  // The wording is left open: a JSON object with a non-empty "Error" is enough.
  EXPECT_THAT(json::parse(r.body, nullptr, false).value("Error", ""), testing::Ne("")) << r.body;
}

TEST_F(AdminPosts, PreviewRendersTheMarkdownAndStoresNothing) {
  const std::string before = site_->StoredState();
  // The category is empty, which creating a post refuses with 400, but a preview must still work.
  // The title is escaped as plain text, while HTML in the body passes through and only its bare
  // ampersand is encoded.
  FetchResult r = site_->Send("POST", "/admin/preview", token_,
                              PostJson("Draft <i>", "Tide *high* & <b>raw</b>", "", "soon"));
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("<em>high</em> &amp; <b>raw</b>"));
  EXPECT_THAT(r.body, HasSubstr("Draft &lt;i&gt;"));
  EXPECT_EQ(site_->StoredState(), before);
}

// --- the post directory, on a site of its own ------------------------------

class AdminPostDirectory : public SiteFixture {
 protected:
  // Seeds the posts once for the whole suite; the tests only read them. StartSite has to come
  // first because it sets the site and token that the requests use.
  static void SetUpTestSuite() {
    StartSite();
    for (const auto& [title, category] :
         std::vector<std::pair<std::string, std::string>>{{"Tech one", "technical"},
                                                          {"Blog one", "blog"},
                                                          {"Blog two", "blog"},
                                                          {"Site settings", "configuration"},
                                                          {"Uncategorised", ""}}) {
      // A post without a category would be shown nowhere: it is refused.
      EXPECT_EQ(
          site_->Send("POST", "/admin/posts", token_, PostJson(title, "body of " + title, category)).status,
          category.empty() ? 400 : 200);
    }
  }

  // When there isn't exactly one such post, the result is a text such as "<0 posts titled Blog
  // one>". No page contains it, so the caller's check fails with the reason in its message. The
  // title goes into the SQL literal unchanged and so must hold no single quote.
  static std::string IdOf(const std::string& title) {
    auto rows = site_->Query("SELECT id FROM posts WHERE title = '" + title + "'");
    return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " posts titled " + title + ">";
  }
};

TEST_F(AdminPostDirectory, HasAColumnPerCategoryWithPostsInOrder) {
  FetchResult r = site_->Send("GET", "/admin/posts/all", token_);
  ASSERT_EQ(r.status, 200);
  // Filled in page order. Categories without posts, here "creative" and "homepage", get no column,
  // so three of the headings are expected and not five.
  std::vector<std::string> columns;
  static const std::regex kColumn(R"(font-size: larger;">([^<]*)</div>)");
  for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), kColumn); it != std::sregex_iterator();
       ++it) {
    columns.push_back((*it)[1]);
  }
  // The editor's categories in their order, then the others.
  EXPECT_THAT(columns, ElementsAre("technical", "blog", "configuration"));
  for (const char* title : {"Blog one", "Blog two", "Tech one"}) {
    EXPECT_THAT(r.body, HasSubstr("hx-get=\"/admin/options/" + IdOf(title) + "\" hx-swap=\"outerHTML\">" +
                                  title + "</button>"));
  }
  // Anything may stand between the titles, line breaks included; only their order counts. Within
  // the blog column it is the order in which the posts were created.
  EXPECT_THAT(r.body, ContainsRegex("Tech one(.|\n)*Blog one(.|\n)*Blog two(.|\n)*Site settings"));
  EXPECT_THAT(r.body, Not(HasSubstr("Uncategorised")));
}

TEST_F(AdminPostDirectory, EditorOpensAPostTheDirectoryLeavesOut) {
  // "configuration" isn't among the four categories checked in the editor for a new post. The
  // editor has to offer it for this post and select it, or the form would send back another
  // category.
  FetchResult r = site_->Send("GET", "/admin/posts/" + IdOf("Site settings"), token_);
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, ContainsRegex("name=\"title\"[^>]*>\n?Site settings</textarea>"));
  EXPECT_THAT(r.body, HasSubstr(R"(<option value="configuration" selected>configuration</option>)"));
}

}  // namespace
}  // namespace admin_testing
