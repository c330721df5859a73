// Public pages: home, listings, gallery and single posts.
#include <gtest/gtest.h>

#include "controller/handler_fixture.h"

namespace controller {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;

// The constructor puts one navbar icon and one menu entry in store_, which is where "[nav
// github.png][menu Blog]" in the expected bodies comes from. GoogleTest builds a new fixture for
// each test, so posts added by one test are not there in the next. The tests call the handlers
// straight on c_, with the request parameters already filled in.
class HtmlHandlersTest : public controller_testing::HandlerTest {
 protected:
  HtmlHandlersTest() {
    store_.navbar.push_back({std::string("png"), "github.png", "https://github.com"});
    store_.menu.push_back({"/blog", "Blog"});
  }
};

TEST_F(HtmlHandlersTest, HomeShowsTheFirstHomepageDocumentEscaped) {
  // Both posts are in the homepage category, and the exact comparison below fails if "second" from
  // h2 shows up. The body is escaped but not run through Markdown: <b> turns into &lt;b&gt; while
  // *there* keeps its asterisks.
  store_.AddPost("h1", "Home", "homepage", "<b>Hello</b> *there*");
  store_.AddPost("h2", "Other", "homepage", "second");
  http::Request req = BrowserRequest("GET");
  http::Response res;
  c_->ServeHome(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(BodyOf(res), "[nav github.png][menu Blog]body=&lt;b&gt;Hello&lt;/b&gt; *there*");

  // htmx (a menu link to /) gets the home content alone, named for the tab.
  http::Request htmx = Request("GET");
  http::Response fragment;
  c_->ServeHome(htmx, fragment);
  EXPECT_EQ(fragment.status, 200);
  EXPECT_EQ(BodyOf(fragment), "body=&lt;b&gt;Hello&lt;/b&gt; *there*");
  EXPECT_EQ(HeaderOf(fragment, "X-Page-Title"), "brisel");
}

TEST_F(HtmlHandlersTest, HomeWithoutContentIsUnderConstruction) {
  // A post in another category keeps the store from being empty, so the placeholder must depend on
  // the homepage category alone. The page is still a 200 with its full frame.
  store_.AddPost("b1", "A blog post", "blog", "not home");
  http::Request req = BrowserRequest("GET");
  http::Response res;
  c_->ServeHome(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res), "[nav github.png][menu Blog]body=Under construction. Sry :(");
}

TEST_F(HtmlHandlersTest, ListingsShowOnlyTheirCategory) {
  store_.AddPost("b1", "Blog one", "blog");
  store_.AddPost("c1", "Poem", "creative");
  store_.AddPost("b2", "Blog two", "blog");
  // The handlers are member function pointers, so one loop can run both against the same store.
  // The creative post sits between the two blog posts, which shows that filtering keeps the stored
  // order: b1, then b2.
  const struct {
    void (Controller::*handler)(http::Request&, http::Response&);
    const char* want;
  } cases[] = {
      {&Controller::ServeBlog, "[Blog one b1][Blog two b2]"},
      {&Controller::ServeCreative, "[Poem c1]"},
  };
  for (const auto& tc : cases) {
    http::Request req = Request("GET");
    http::Response res;
    (c_.get()->*tc.handler)(req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(BodyOf(res), tc.want);
  }
  // The counts cover both handlers, since the two rows above share store_.
  EXPECT_EQ(store_.CallCount("GetNavBarLinks"), 0u);  // listings carry no frame
  EXPECT_EQ(store_.CallCount("GetPageFrame"), 0u);
}

TEST_F(HtmlHandlersTest, EmptyListingStillRenders) {
  http::Request req = Request("GET");
  http::Response res;
  c_->ServeBlog(req, res);
  EXPECT_EQ(res.status, 200);
  // No posts means an empty body, not an error or a placeholder as on the home page, and the HTML
  // content type is still set.
  EXPECT_EQ(BodyOf(res), "");
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/html; charset=utf-8");
}

TEST_F(HtmlHandlersTest, GalleryListsImagesWithTheFrame) {
  helpers::Image img;
  img.Ident = helpers::Identifier("img-1");
  img.Title = "Sunset";
  // The angle brackets are there to show that the description is escaped on its way into the page.
  img.Desc = "over <the> bay";
  store_.images.push_back(img);
  http::Request req = Request("GET");
  http::Response res;
  c_->ServeDigitalArt(req, res);
  EXPECT_EQ(res.status, 200);
  // The gallery is framed even for a plain Request, the same kind of request for which the home
  // page leaves its frame out.
  EXPECT_EQ(BodyOf(res), "[nav github.png][img img-1 Sunset over &lt;the&gt; bay][menu Blog]");
}

TEST_F(HtmlHandlersTest, PostRendersMarkdownAsTrustedHtml) {
  // AddPost returns a reference to the stored document, so setting Created through it changes what
  // the handler reads and prints.
  helpers::Document& d = store_.AddPost("p1", "A <title>", "blog", "**bold**");
  d.Created = "2024-01-02";
  http::Request req = WithParam("id", "p1");
  http::Response res;
  c_->ServePost(req, res);
  EXPECT_EQ(res.status, 200);
  const std::string body = BodyOf(res);
  // The title is escaped, while the body is rendered from Markdown and inserted as HTML. Searching
  // for parts of the page leaves the exact markup around the rendered body open.
  EXPECT_NE(body.find("[nav github.png][menu Blog]title=A &lt;title&gt; id=p1 created=2024-01-02 body="),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<strong>bold</strong>"), std::string::npos) << body;
}

TEST_F(HtmlHandlersTest, PostShowsTheCurrentBodyAfterEachChange) {
  store_.AddPost("p1", "T", "blog", "first *one*");
  store_.AddPost("p2", "U", "blog", "other");
  // A new request and response are made for each call, so only the controller and the store carry
  // state from one step to the next.
  const auto body_of_post = [this](const char* id) {
    http::Request req = WithParam("id", id);
    http::Response res;
    c_->ServePost(req, res);
    EXPECT_EQ(res.status, 200);
    return BodyOf(res);
  };
  // The steps run in order against one controller. Repeating a body may reuse the rendered result,
  // a changed body must not, and going back to the first body must not show the second. A cache
  // that looked only at the id would fail at step three.
  const struct {
    const char* body;  // p1's body before the request
    const char* shown;
  } steps[] = {
      {"first *one*", "first <em>one</em>"},
      {"first *one*", "first <em>one</em>"},  // from the cache
      {"second **two**", "second <strong>two</strong>"},
      {"first *one*", "first <em>one</em>"},  // back to an earlier body
  };
  for (const auto& step : steps) {
    // Index 0 is p1, the first post added. Its body is changed directly in the store and the
    // controller is not told, so the handler has to notice the change by itself.
    store_.documents[0].Body = step.body;
    const std::string page = body_of_post("p1");
    EXPECT_NE(page.find(step.shown), std::string::npos) << step.body << " gave " << page;
    // "other" is the body of p2, so finding it here would mean that the two posts' results were
    // mixed up.
    EXPECT_EQ(page.find("other"), std::string::npos) << page;
  }
  EXPECT_NE(body_of_post("p2").find("<p>other</p>"), std::string::npos);
}

TEST_F(HtmlHandlersTest, PostErrors) {
  // The category decides whether a post is hidden, by an exact, case-sensitive match.
  // "configuration" gives a bare 404, while "Configuration" is served like a normal post at the
  // end of this test.
  store_.AddPost("cfg", "Settings", "configuration", "secret");
  store_.AddPost("cfg2", "Settings", "Configuration", "shown: the match is exact");
  const struct {
    const char* label;
    // With nullopt here the request carries no id parameter at all. In the type column, nullopt
    // means that the Content-Type header must be absent, not empty.
    std::optional<std::string> id;
    int status;
    std::string body;
    std::optional<std::string> type;
  } cases[] = {
      {"unknown id", "nope", 500, R"({"Error":"row not exists"})", "application/json; charset=utf-8"},
      {"configuration", "cfg", 404, "", std::nullopt},
      {"no id parameter", std::nullopt, 404, R"({"Error":"the requested file could not be found"})",
       "application/json; charset=utf-8"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    http::Request req = tc.id ? WithParam("id", *tc.id) : Request("GET");
    http::Response res;
    c_->ServePost(req, res);
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(BodyOf(res), tc.body);
    EXPECT_EQ(HeaderOf(res, "Content-Type"), tc.type);
  }
  http::Request req = WithParam("id", "cfg2");
  http::Response res;
  c_->ServePost(req, res);
  EXPECT_EQ(res.status, 200);
}

TEST_F(HtmlHandlersTest, StoreFailureOfAnyListingAnswers500AndLogs) {
  // Each row pairs a store call with a handler that depends on it. Some calls appear several times
  // because more than one page needs them.
  const struct {
    const char* op;
    void (Controller::*handler)(http::Request&, http::Response&);
  } cases[] = {
      {"GetPublicByCategory", &Controller::ServeHome},     {"GetNavBarLinks", &Controller::ServeHome},
      {"GetDropdownElements", &Controller::ServeHome},     {"GetPublicByCategory", &Controller::ServeBlog},
      {"GetPublicByCategory", &Controller::ServeCreative}, {"GetAllImages", &Controller::ServeDigitalArt},
      {"GetNavBarLinks", &Controller::ServeDigitalArt},    {"GetNavBarLinks", &Controller::ServePost},
  };
  store_.AddPost("p1", "Post", "blog");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.op);
    // A new store and controller for each row keep a failure set by Fail from reaching the next
    // row.
    testing_support::FakeStore store;
    // ServePost must find p1, because an unknown id also answers 500 and would hide whether the
    // navbar failure was handled.
    store.documents = store_.documents;
    store.Fail(tc.op, "database disk image is malformed");
    Controller c(Settings{.domain = "example.org"}, store, files_, renderer_,
                 std::make_unique<helpers::AuthCache>());
    // A page opened as a link: the home page's frame is read only then.
    http::Request req = BrowserRequest("GET");
    // Only ServePost needs the id; setting it for the other handlers keeps the loop free of
    // special cases.
    req.params.emplace("id", "p1");
    http::Response res;
    // The capture covers only the handler call. It must be ended by GetCapturedStderr before the
    // next row starts one, since GoogleTest allows a single stderr capture at a time.
    testing::internal::CaptureStderr();
    (c.*tc.handler)(req, res);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    // The client gets a bare 500; the store's error text must appear in the log instead.
    EXPECT_TRUE(res.body.empty());
    EXPECT_NE(log.find("database disk image is malformed"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace controller
