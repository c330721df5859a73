// Post directory, options, editor, create/update/delete, and image upload.
#include <gtest/gtest.h>

#include <regex>

#include "controller/handler_fixture.h"

namespace controller {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;
using controller_testing::MultipartRequest;
using Handler = void (Controller::*)(http::Request&, http::Response&);

// The one menu entry makes the admin frame visible: pages that print it start with `[menu Blog]`
// in the expected bodies.
class ContentHandlersTest : public controller_testing::HandlerTest {
 protected:
  ContentHandlersTest() { store_.menu.push_back({"/blog", "Blog"}); }

  // Takes the request by value so that a temporary can be passed to a handler that wants a
  // non-const reference. The request is gone when this returns, so a test that looks into the
  // request's buffer afterwards has to call the handler itself.
  http::Response Call(Handler h, http::Request req) {
    http::Response res;
    (c_.get()->*h)(req, res);
    return res;
  }
};

// Covers grouping and order together. Creative and homepage have no posts and so get no column;
// the empty category is labelled `(no category)` and comes before configuration, although its post
// was added later.
TEST_F(ContentHandlersTest, DirectoryHasAColumnPerCategoryWithPosts) {
  store_.AddPost("t1", "Compilers", "technical");
  store_.AddPost("b1", "Holiday", "blog");
  store_.AddPost("b2", "Books", "blog");
  store_.AddPost("cfg", "Settings", "configuration");
  store_.AddPost("none", "Uncategorised", "");
  http::Response res = Call(&Controller::ServeBlogDirectory, Request("GET"));
  EXPECT_EQ(res.status, 200);
  // The editor's categories first, in their order, then every other one:
  // no post is out of reach.
  EXPECT_EQ(
      BodyOf(res),
      "[menu Blog][technical:(Compilers /admin/options/t1)]"
      "[blog:(Holiday /admin/options/b1)(Books /admin/options/b2)]"
      "[(no category):(Uncategorised /admin/options/none)][configuration:(Settings /admin/options/cfg)]");
  // One read of the titles; nothing that reads the bodies.
  EXPECT_EQ(store_.CallCount("GetPostTitles"), 1u);
  EXPECT_EQ(store_.CallCount("GetByCategory"), 0u);
  EXPECT_EQ(store_.CallCount("AllDocuments"), 0u);
}

TEST_F(ContentHandlersTest, DirectoryListingFailureIs500) {
  store_.Fail("GetPostTitles", "disk I/O error");
  testing::internal::CaptureStderr();
  http::Response res = Call(&Controller::ServeBlogDirectory, Request("GET"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("disk I/O error"), std::string::npos);
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(res.body.empty());
}

// The link is built from the id alone. The empty call list shows that the store isn't asked
// whether the post exists, so an unknown id still answers 200; a missing id is the error.
TEST_F(ContentHandlersTest, OptionsLinkToTheEditorOfAnyId) {
  http::Response res = Call(&Controller::PostOptions, WithParam("id", "whatever-id"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res), "link=/admin/posts/whatever-id");
  EXPECT_TRUE(store_.calls.empty());

  http::Response none = Call(&Controller::PostOptions, Request("GET"));
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(BodyOf(none), "status=No ID selected! color=red");
}

// Configuration isn't among the four topics offered by default, so it is appended to the list and
// marked with `*` as selected. The body arrives as Markdown source: `#` stays as typed and the
// tags are escaped by the template, not rendered.
TEST_F(ContentHandlersTest, EditorOpensAnyCategoryWithRawMarkdown) {
  helpers::Document& d = store_.AddPost("cfg", "Settings", "configuration", "# <b>raw</b>");
  d.Created = "2024-01-01";
  http::Response res = Call(&Controller::GetBlogPostEditor, WithParam("id", "cfg"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res),
            "[menu Blog]method=PATCH id=cfg title=Settings default=configuration "
            "topics=technical,blog,creative,homepage,configuration*, created=2024-01-01 "
            "body=# &lt;b&gt;raw&lt;/b&gt;");
}

// An id that the store doesn't know gives 500 with the store's text, while a request without an id
// gives 404.
TEST_F(ContentHandlersTest, EditorErrorsAreJson) {
  http::Response unknown = Call(&Controller::GetBlogPostEditor, WithParam("id", "nope"));
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(BodyOf(unknown), R"({"Error":"row not exists"})");

  http::Response none = Call(&Controller::GetBlogPostEditor, Request("GET"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(BodyOf(none), R"({"Error":"the requested file could not be found"})");
}

TEST_F(ContentHandlersTest, NewPostEditorProposesTheCurrentUtcTime) {
  http::Response res = Call(&Controller::ServeNewBlogPage, Request("GET"));
  EXPECT_EQ(res.status, 200);
  const std::string body = BodyOf(res);
  // The fraction is optional and, when present, has one to nine digits of which the last isn't
  // zero: `.5` and `.1234` fit, `.50` doesn't. regex_match covers the whole body, so the empty id,
  // title, default topic and body are checked as well.
  const std::regex shape(
      R"(\[menu Blog\]method=POST id= title= default= topics=technical,blog,creative,homepage, )"
      R"(created=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{0,8}[1-9])? \+0000 UTC body=)");
  EXPECT_TRUE(std::regex_match(body, shape)) << body;
}

// Create ignores the id sent by the client. Update leaves out `created`, and the stored value
// `then` has to survive that.
TEST_F(ContentHandlersTest, CreateAndUpdate) {
  helpers::Document& existing = store_.AddPost("p1", "Old", "blog", "old body");
  existing.Created = "then";

  http::Response made =
      Call(&Controller::MakeBlogPost,
           Json(R"({"id":"chosen","title":"New","created":"now","body":"b","category":"blog"})"));
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(BodyOf(made), "status=Update Successful! color=green");
  ASSERT_EQ(store_.documents.size(), 2u);
  EXPECT_EQ(store_.documents[1].Title, "New");
  EXPECT_NE(store_.documents[1].Ident.str(), "chosen");  // the store picks the identifier

  http::Response updated =
      Call(&Controller::UpdateBlogPost,
           Json(R"({"id":"p1","title":"Renamed","body":"new body","category":"blog"})", "PATCH"));
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(BodyOf(updated), "status=Update Successful! color=green");
  EXPECT_EQ(store_.documents[0].Title, "Renamed");
  EXPECT_EQ(store_.documents[0].Created, "then");
}

// Two groups share one message but not one status: a body that can't be read as a post gives 500,
// a store that refuses a readable post gives 400.
TEST_F(ContentHandlersTest, CreateAndUpdateFailures) {
  const struct {
    const char* label;
    Handler handler;
    const char* body;
    // The store operation made to fail, or nullptr when the request body itself is at fault.
    const char* fail_op;
    int status;
  } cases[] = {
      {"create: title is a number", &Controller::MakeBlogPost, R"({"title":5})", nullptr, 500},
      {"create: empty body", &Controller::MakeBlogPost, "", nullptr, 500},
      {"update: malformed", &Controller::UpdateBlogPost, "{", nullptr, 500},
      {"create: store refuses", &Controller::MakeBlogPost, R"({"title":"t","category":"blog"})",
       "AddDocument", 400},
      {"update: store refuses", &Controller::UpdateBlogPost, R"({"id":"p1","title":"t","category":"blog"})",
       "UpdateDocument", 400},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    // A store and a controller per case, so a failure armed for one case can't reach the next. The
    // store is declared first and therefore outlives the controller that uses it; files_ and the
    // registered templates are shared from the fixture.
    testing_support::FakeStore store;
    if (tc.fail_op) store.Fail(tc.fail_op, "database is locked");
    Controller c(Settings{.domain = "example.org"}, store, files_, renderer_,
                 std::make_unique<helpers::AuthCache>());
    http::Request req = Json(tc.body);
    http::Response res;
    // Keeps expected log lines out of the test output. Each capture has to be ended before the
    // next round, because gtest allows a single stderr capture at a time.
    testing::internal::CaptureStderr();
    (c.*tc.handler)(req, res);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(BodyOf(res), "status=Update Failed! color=red");
    EXPECT_TRUE(store.documents.empty());
  }
}

// A post without a category would be shown nowhere: refused, with the
// reason, and nothing stored or changed.
TEST_F(ContentHandlersTest, EmptyCategoryIsRefused) {
  // The post that the update case aims at. It exists, so an update that slipped through would show
  // as a changed title below.
  store_.AddPost("p1", "Kept", "blog", "old");
  // clang-format off
  const std::pair<void (Controller::*)(http::Request&, http::Response&), const char*> cases[] = {
      {&Controller::MakeBlogPost, R"({"title":"New","body":"b"})"},
      {&Controller::MakeBlogPost, R"({"title":"New","body":"b","category":""})"},
      {&Controller::MakeBlogPost, R"({"title":"New","body":"b","category":"  "})"},
      {&Controller::UpdateBlogPost, R"({"id":"p1","title":"Changed","category":""})"},
  };
  // The cases cover a category that is absent, empty, made of blanks, and emptied by an update.
  // All the bodies parse, so the 400 comes from the category rule and carries its own message.
  for (const auto& [handler, body] : cases) {
    SCOPED_TRACE(body);
    http::Response res = Call(handler, Json(body));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(BodyOf(res), "status=Update Failed! Choose a category: nothing was stored. color=red");
  }
  ASSERT_EQ(store_.documents.size(), 1u);
  EXPECT_EQ(store_.documents[0].Title, "Kept");
  // The counts add up to zero just when neither operation was called: the refusal comes before the
  // store, not from it.
  EXPECT_EQ(store_.CallCount("AddDocument") + store_.CallCount("UpdateDocument"), 0u);
}

// A category from the default list is marked in place and not appended a second time. The comma
// and blank after `homepage` in the searched text pin the end of the list.
TEST_F(ContentHandlersTest, EditorSelectsThePostsCategory) {
  store_.AddPost("b1", "Blogged", "blog");
  http::Response res = Call(&Controller::GetBlogPostEditor, WithParam("id", "b1"));
  EXPECT_NE(BodyOf(res).find("topics=technical,blog*,creative,homepage, "), std::string::npos) << BodyOf(res);
}

// The preview renders the unsent fields like the post page, and stores
// nothing.
TEST_F(ContentHandlersTest, PreviewRendersMarkdownWithoutStoring) {
  // The title is escaped, while the body goes out as rendered HTML: `*new*` becomes `<em>`, the
  // lone `&` becomes `&amp;` and the raw `<b>` passes through. An empty category is accepted here,
  // unlike on create.
  http::Response res = Call(&Controller::PreviewPost,
                            Json(R"({"title":"Draft <1>","created":"today","body":"*new* & <b>raw</b>","category":""})"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res), "title=Draft &lt;1&gt; id= created=today body=<p><em>new</em> &amp; <b>raw</b></p>\n");
  // No call at all means that the page frame isn't read either, which is why the expected body has
  // no `[menu Blog]` in front.
  EXPECT_TRUE(store_.calls.empty()) << store_.calls.size();

  // The same malformed body gives 500 on update but 400 here.
  http::Response bad = Call(&Controller::PreviewPost, Json("{"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(BodyOf(bad), "status=Preview Failed! color=red");
}

TEST_F(ContentHandlersTest, Delete) {
  store_.AddPost("p1", "Gone soon", "blog");
  http::Response res = Call(&Controller::DeleteDocument, WithParam("id", "p1"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res), "status=Delete Successful! color=green");
  EXPECT_TRUE(store_.documents.empty());

  // Deleting an id that isn't there counts as success, so repeating a delete does no harm; a
  // request without an id is refused.
  http::Response unknown = Call(&Controller::DeleteDocument, WithParam("id", "never-there"));
  EXPECT_EQ(unknown.status, 200);

  http::Response none = Call(&Controller::DeleteDocument, Request("DELETE"));
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(BodyOf(none), "status=No ID passed! color=red");

  // The post is already gone by now, and an unknown id alone would give 200, so the 500 can come
  // just from the armed store error.
  store_.Fail("DeleteDocument", "locked");
  testing::internal::CaptureStderr();
  http::Response failed = Call(&Controller::DeleteDocument, WithParam("id", "p1"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(BodyOf(failed), "status=Delete Failed! color=red");
}

// The upload template prints the navigation links and not the menu, so the menu entry from the
// constructor doesn't appear here.
TEST_F(ContentHandlersTest, UploadFormHasTheAdminFrame) {
  store_.navbar.push_back({std::string("x"), "gh.png", "https://github.com"});
  http::Response res = Call(&Controller::ServeFileUpload, Request("GET"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res), "upload[nav gh.png]");
}

TEST_F(ContentHandlersTest, UploadStoresThePartWithoutCopyingIt) {
  // Title and description have no file name and so are plain form fields; the third piece has one
  // and becomes the file part.
  http::Request req = MultipartRequest(
      {{"title", "Sunset", {}}, {"description", "over the bay", {}}, {"file", "\x89PNG\r\n", "s.png"}});
  http::Response res;
  // Called directly and not through Call, because the request has to stay alive for the address
  // checks below.
  c_->SaveFile(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res), "status=Update Successful! color=green");
  ASSERT_EQ(store_.stored_images.size(), 1u);
  const auto& stored = store_.stored_images[0];
  EXPECT_EQ(stored.data, "\x89PNG\r\n");
  EXPECT_EQ(stored.title, "Sunset");
  EXPECT_EQ(stored.desc, "over the bay");
  // `source` is where the store saw the image data begin. It has to lie within the request body's
  // own buffer, from its first byte up to but not including its end, which a copy would not.
  EXPECT_GE(stored.source, req.body.data());
  EXPECT_LT(stored.source, req.body.data() + req.body.size());
}

// An empty file is still a file: the part is recognised by its file name, not by having content.
// Texts that weren't sent are stored as empty strings.
TEST_F(ContentHandlersTest, UploadOfAnEmptyFileWithoutTexts) {
  http::Response res = Call(&Controller::SaveFile, MultipartRequest({{"file", "", "empty.png"}}));
  EXPECT_EQ(res.status, 200);
  ASSERT_EQ(store_.stored_images.size(), 1u);
  EXPECT_EQ(store_.stored_images[0].data, "");
  EXPECT_EQ(store_.stored_images[0].title, "");
}

// Goes through a form without a file part, a body that isn't multipart, a multipart body in which
// the boundary never occurs, and a store that refuses. For the middle two the wording isn't
// pinned, just the red status.
TEST_F(ContentHandlersTest, UploadFailuresAre500InRed) {
  http::Response no_file = Call(&Controller::SaveFile, MultipartRequest({{"title", "t", {}}}));
  EXPECT_EQ(no_file.status, 500);
  EXPECT_EQ(BodyOf(no_file), "status=http: no such file color=red");

  http::Response not_multipart =
      Call(&Controller::SaveFile, WithBody("POST", "application/json", R"({"title":"t"})"));
  EXPECT_EQ(not_multipart.status, 500);
  EXPECT_NE(BodyOf(not_multipart).find("color=red"), std::string::npos);

  http::Response broken =
      Call(&Controller::SaveFile, WithBody("POST", "multipart/form-data; boundary=zz", "garbage"));
  EXPECT_EQ(broken.status, 500);
  EXPECT_NE(BodyOf(broken).find("color=red"), std::string::npos);
  // Checked before the store failure is armed, so it speaks for the three malformed uploads above.
  EXPECT_TRUE(store_.stored_images.empty());

  store_.Fail("AddImage", "open /img/x: permission denied");
  testing::internal::CaptureStderr();
  http::Response refused = Call(&Controller::SaveFile, MultipartRequest({{"file", "x", "x.png"}}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("permission denied"), std::string::npos);
  EXPECT_EQ(refused.status, 500);
  // Here the store's own text reaches the page as well as the log, whereas a failed create or
  // update shows a fixed message.
  EXPECT_EQ(BodyOf(refused), "status=open /img/x: permission denied color=red");
}

}  // namespace
}  // namespace controller

// clang-format on
