// The admin panel and the JSON interface for menu, navigation bar, assets
// and panel buttons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/handler_fixture.h"

namespace controller {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;
using Handler = void (Controller::*)(http::Request&, http::Response&);

// Calls handlers on the fixture's controller and its store_. Tests that loop over failures build a
// FakeStore and Controller for each case instead, so that neither a planted failure nor a recorded
// call carries over to the next.
class AdminHandlersTest : public controller_testing::HandlerTest {
 protected:
  // The request is taken by value because handlers want a non-const reference, which a temporary
  // such as Json(...) could not bind to.
  http::Response Call(Handler h, http::Request req) {
    http::Response res;
    (c_.get()->*h)(req, res);
    return res;
  }
};

TEST_F(AdminHandlersTest, PanelShowsTablesInKeyOrderWithTheAdminFrame) {
  // "technical" is inserted before "blog", but the expected page lists blog first: the order comes
  // from the keys, not from insertion.
  store_.tables.Tables["technical"] = {{"Docs", "/docs"}};
  store_.tables.Tables["blog"] = {{"New", "/admin/posts"}, {"All", "/admin/posts/all"}};
  store_.navbar.push_back({std::string("x"), "gh.png", "https://github.com"});
  store_.menu.push_back({"/blog", "Blog"});
  http::Response res = Call(&Controller::AdminPanel, Request("GET"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(BodyOf(res),
            "[nav gh.png][menu Blog][blog:(New /admin/posts)(All /admin/posts/all)][technical:(Docs /docs)]");
}

TEST_F(AdminHandlersTest, PanelStoreFailureIs500) {
  // One operation reads the panel's own tables and the other its navigation frame; a failure in
  // either must give the same 500.
  for (const char* op : {"GetAdminTables", "GetNavBarLinks"}) {
    SCOPED_TRACE(op);
    testing_support::FakeStore store;
    store.Fail(op, "no such table: admin");
    Controller c(Settings{.domain = "example.org"}, store, files_, renderer_,
                 std::make_unique<helpers::AuthCache>());
    http::Request req = Request("GET");
    http::Response res;
    // The store's message is expected in the log on standard error, while the response body stays
    // empty.
    testing::internal::CaptureStderr();
    c.AdminPanel(req, res);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no such table: admin"), std::string::npos);
    EXPECT_EQ(res.status, 500);
    EXPECT_TRUE(res.body.empty());
  }
}

TEST_F(AdminHandlersTest, TableEntriesAreFiledUnderTheirCategories) {
  http::Response res = Call(&Controller::AddAdminTableEntry, Json(R"({"tables":{
      "blog":[{"display_name":"New","link":"/admin/posts"},{"display_name":"All","link":"/admin/posts/all"}],
      "tools":[{"display_name":"Upload","link":"/admin/upload"},{"display_name":"Panel","link":"/admin/panel"}],
      "empty":[]}})"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text");
  EXPECT_EQ(BodyOf(res), "Categories populated.");
  // Two rows for blog, two for tools and none for empty make four calls, one for each row.
  EXPECT_EQ(store_.CallCount("AddAdminTableEntry"), 4u);
  ASSERT_EQ(store_.tables.Tables["blog"].size(), 2u);
  EXPECT_EQ(store_.tables.Tables["blog"][1].DisplayName, "All");
  EXPECT_EQ(store_.tables.Tables["tools"][0].Link, "/admin/upload");
  // contains is used because operator[] would create the missing category and hide the result.
  EXPECT_FALSE(store_.tables.Tables.contains("empty"));
}

TEST_F(AdminHandlersTest, NoTablesStillSucceeds) {
  // An empty object, a null and a missing key all count as no tables, not as a binding error.
  for (const char* body : {R"({"tables":{}})", R"({"tables":null})", R"({})"}) {
    SCOPED_TRACE(body);
    http::Response res = Call(&Controller::AddAdminTableEntry, Json(body));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(BodyOf(res), "Categories populated.");
  }
  EXPECT_EQ(store_.CallCount("AddAdminTableEntry"), 0u);
}

// Both endpoints answer in the same form, so one loop covers them. What each stored is checked
// after the loop, in the shared store_.
TEST_F(AdminHandlersTest, AddingEndpointsSucceed) {
  const struct {
    Handler handler;
    const char* body;
    const char* answer;
  } cases[] = {
      {&Controller::AddMenuItem, R"({"link":"/blog","text":"Blog"})", "menu item added."},
      {&Controller::AddNavbarItem, R"({"png":"aWNvbg==","link":"gh.png","redirect":"https://github.com"})",
       "navbar item added."},
  };
  for (const auto& tc : cases) {
    http::Response res = Call(tc.handler, Json(tc.body));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(HeaderOf(res, "Content-Type"), "text");
    EXPECT_EQ(BodyOf(res), tc.answer);
  }
  ASSERT_EQ(store_.menu.size(), 1u);
  EXPECT_EQ(store_.menu[0].MenuLink, "/blog");
  EXPECT_EQ(store_.menu[0].LinkText, "Blog");
  ASSERT_EQ(store_.navbar.size(), 1u);
  EXPECT_EQ(store_.navbar[0].Redirect, "https://github.com");
  // The icon is stored as an asset under the item's link.
  ASSERT_EQ(store_.assets.size(), 1u);
  EXPECT_EQ(store_.assets[0].Name, "gh.png");
  // The request carries the icon as base64 text; the store must receive the decoded bytes.
  EXPECT_EQ(store_.assets[0].Data, std::optional<std::string>("icon"));
}

TEST_F(AdminHandlersTest, AddAssetAnswersAnEmpty200) {
  // Data is optional in the stored asset, so an empty string in the JSON has to arrive as a
  // present but empty value, not as nullopt.
  http::Response res = Call(&Controller::AddAsset, Json(R"({"Name":"menu.png","Data":""})"));
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(HeaderOf(res, "Content-Type"), std::nullopt);
  ASSERT_EQ(store_.assets.size(), 1u);
  EXPECT_EQ(store_.assets[0].Data, std::optional<std::string>(""));  // present, empty
}

// Covers two stages with one answer format: bodies that cannot be bound, where fail_op is null,
// and bodies that bind but meet a store error planted under fail_op.
TEST_F(AdminHandlersTest, BindingAndStoreFailuresAre400JsonErrors) {
  const struct {
    const char* label;
    Handler handler;
    const char* body;
    const char* fail_op;  // nullptr: the body itself fails
  } cases[] = {
      {"menu: empty body", &Controller::AddMenuItem, "", nullptr},
      {"menu: not json", &Controller::AddMenuItem, "link=/blog", nullptr},
      {"navbar: bad base64", &Controller::AddNavbarItem, R"({"png":"***","link":"x"})", nullptr},
      {"asset: empty body", &Controller::AddAsset, "", nullptr},
      {"panel: wrong type", &Controller::AddAdminTableEntry, R"({"tables":[1]})", nullptr},
      {"menu: store", &Controller::AddMenuItem, R"({"link":"/a","text":"A"})", "AddMenuItem"},
      {"navbar: store", &Controller::AddNavbarItem, R"({"png":"","link":"x"})", "AddNavbarItem"},
      {"asset: store", &Controller::AddAsset, R"({"Name":"x"})", "AddAsset"},
      {"panel: store", &Controller::AddAdminTableEntry,
       R"({"tables":{"a":[{"display_name":"x","link":"/y"}]}})", "AddAdminTableEntry"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    testing_support::FakeStore store;
    // The angle brackets in this message are there to show that the JSON answer escapes markup.
    if (tc.fail_op) store.Fail(tc.fail_op, "NOT NULL constraint failed: <assets>.data");
    Controller c(Settings{.domain = "example.org"}, store, files_, renderer_,
                 std::make_unique<helpers::AuthCache>());
    http::Request req = Json(tc.body);
    http::Response res;
    (c.*tc.handler)(req, res);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(HeaderOf(res, "Content-Type"), "application/json; charset=utf-8");
    const std::string body = BodyOf(res);
    // The wording of a binding error is not pinned here, only that it sits under the Error key.
    EXPECT_EQ(body.rfind(R"({"Error":")", 0), 0u) << body;
    if (tc.fail_op) {
      EXPECT_EQ(body, R"({"Error":"NOT NULL constraint failed: \u003cassets\u003e.data"})");
    } else {
      EXPECT_TRUE(store.calls.empty()) << "nothing is stored for a body that can't be bound";
    }
  }
  // An empty body is the one binding failure whose text is pinned: it reads "EOF".
  http::Response empty = Call(&Controller::AddMenuItem, Json(""));
  EXPECT_EQ(BodyOf(empty), R"({"Error":"EOF"})");
}

// A link passes only as a path on this site. "//host/" is refused although it begins with a slash,
// because browsers read it as another host; "blog" and a missing link are refused too.
TEST_F(AdminHandlersTest, MenuAndPanelLinksMustBeSitePathsAndNothingIsStoredOtherwise) {
  const struct {
    const char* label;
    Handler handler;
    const char* body;
  } cases[] = {
      {"menu: another origin", &Controller::AddMenuItem, R"({"link":"https://evil.example/","text":"x"})"},
      {"menu: scheme-relative", &Controller::AddMenuItem, R"({"link":"//evil.example/","text":"x"})"},
      {"menu: relative", &Controller::AddMenuItem, R"({"link":"blog","text":"x"})"},
      {"menu: empty", &Controller::AddMenuItem, R"({"text":"x"})"},
      {"panel: one bad row among good ones", &Controller::AddAdminTableEntry,
       R"({"tables":{"a":[{"display_name":"1","link":"/one"}],"b":[{"display_name":"2","link":"//evil"}]}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    testing_support::FakeStore store;
    Controller c(Settings{"example.org"}, store, files_, renderer_, std::make_unique<helpers::AuthCache>());
    http::Request req = Json(tc.body);
    http::Response res;
    (c.*tc.handler)(req, res);
    EXPECT_EQ(res.status, 400);
    EXPECT_THAT(BodyOf(res), testing::HasSubstr("is not a path on this site"));
    // The list of calls is compared, not only the stored rows, so even an attempted write fails
    // the test.
    EXPECT_TRUE(store.calls.empty());
  }
  // A navigation icon is a plain link: it may lead anywhere.
  http::Response nav = Call(&Controller::AddNavbarItem,
                            Json(R"({"png":"aWNvbg==","link":"gh.png","redirect":"https://github.com/x"})"));
  EXPECT_EQ(nav.status, 200);
}

// The row is written before the asset and is not rolled back when the asset fails. The client gets
// a 400 although the navbar item now exists, so sending the request again can meet that row.
TEST_F(AdminHandlersTest, NavbarRowStaysWhenItsAssetFails) {
  store_.Fail("AddAsset", "disk full");
  // The redirect is left out here, and the request still gets as far as storing the asset.
  http::Response res = Call(&Controller::AddNavbarItem, Json(R"({"png":"aWNvbg==","link":"gh.png"})"));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(BodyOf(res), R"({"Error":"disk full"})");
  EXPECT_EQ(store_.navbar.size(), 1u);
}

// Both rows have valid links, so only the store can stop the work. The count includes the failed
// call: one means that the second row was never tried.
TEST_F(AdminHandlersTest, TableEntriesStopAtTheFirstStoreError) {
  store_.Fail("AddAdminTableEntry", "locked");
  http::Response res =
      Call(&Controller::AddAdminTableEntry,
           Json(R"({"tables":{"a":[{"display_name":"1","link":"/1"},{"display_name":"2","link":"/2"}]}})"));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(store_.CallCount("AddAdminTableEntry"), 1u);
}

}  // namespace
}  // namespace controller
