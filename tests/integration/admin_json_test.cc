// The administrator's JSON interface for the site furniture on the real
// server: the panel, the menu, the navbar and assets, and their removal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/admin_site.h"

namespace admin_testing {
namespace {

// A site of its own with the defaults of AdminSite.
class AdminJson : public AdminSite {};

// --- the JSON interface ----------------------------------------------------

TEST_F(AdminJson, PanelEntriesWithoutRowsStoreNothing) {
  // Covers an empty object, null, a missing key, a category with an empty list and a key in other
  // letter case. None names a row, so each is a success that changes nothing.
  const std::vector<std::string> bodies = {R"({"tables":{}})", R"({"tables":null})", "{}",
                                           R"({"tables":{"empty":[]}})", R"({"Tables":{}})"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // Comparing the whole stored state before and after also catches stray writes that a query on
    // one table would miss.
    const std::string before = site_->StoredState();
    FetchResult r = site_->Send("POST", "/admin/panel", token_, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Categories populated.");
    EXPECT_EQ(r.Header("Content-Type"), "text");
    EXPECT_EQ(site_->StoredState(), before);
  }
}

TEST_F(AdminJson, PanelRowsAreFiledUnderTheirCategoriesAndShownInColumns) {
  // The categories are sent in reverse alphabetical order, so the page check below can tell sorted
  // columns from columns in sending order.
  FetchResult r = site_->Send("POST", "/admin/panel", token_, R"({"tables":{
      "zz-second":[{"display_name":"Z one","link":"/z1"},{"display_name":"Z two","link":"/z2"}],
      "aa-first":[{"display_name":"A one","link":"/a1"},{"display_name":"A two","link":"/a2"}]}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "Categories populated.");
  // Ordering by row within a category shows that the entries keep the order they were sent in.
  EXPECT_THAT(
      site_->Query("SELECT category, display_name, link FROM admin "
                   "WHERE category IN ('aa-first', 'zz-second') ORDER BY category, row"),
      ElementsAre(ElementsAre("aa-first", "A one", "/a1"), ElementsAre("aa-first", "A two", "/a2"),
                  ElementsAre("zz-second", "Z one", "/z1"), ElementsAre("zz-second", "Z two", "/z2")));

  // The pattern wants aa-first before zz-second, with each column's entries following its own
  // heading. The (.|\n)* parts let any markup and line breaks stand between them.
  FetchResult panel = site_->Send("GET", "/admin/panel", token_);
  ASSERT_EQ(panel.status, 200);
  EXPECT_THAT(panel.body, ContainsRegex(">aa-first</div>(.|\n)*hx-get=\"/a1\"[^>]*>A one<(.|\n)*>A two<"
                                        "(.|\n)*>zz-second</div>(.|\n)*>Z one<(.|\n)*>Z two<"));
}

TEST_F(AdminJson, AMenuItemIsStoredAsSentButNotTwice) {
  FetchResult r = site_->Send("POST", "/admin/menu", token_, R"({"link":"/twice","text":"Twice"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "menu item added.");
  EXPECT_EQ(r.Header("Content-Type"), "text");
  // A second button of the same name, to any link, is refused with the reason.
  for (const char* again :
       {R"({"link":"/twice","text":"Twice"})", R"({"link":"/elsewhere","text":"Twice"})"}) {
    // The first body repeats the item exactly, the second changes the link. Both get the same
    // error, naming the stored link /twice, so the text alone decides what is a duplicate.
    FetchResult refused = site_->Send("POST", "/admin/menu", token_, again);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body,
              R"({"Error":"the menu has an item \"Twice\" already (to /twice); remove it first"})");
  }
  // Exactly one row with the first link: the refused posts neither added a row nor changed the
  // stored one.
  EXPECT_THAT(site_->Query("SELECT link, text FROM menu WHERE text = 'Twice'"),
              ElementsAre(ElementsAre("/twice", "Twice")));
  // Fetched without the token, so the item is visible to ordinary visitors.
  EXPECT_THAT(Fetch("GET", site_->url() + "/").body, HasSubstr("Twice"));
}

// Bytes with a NUL, a line break and a high byte, and their Base64.
const std::string kIconBytes("\x89PNG\r\n\x1a\n\0\xff", 10);
// Must stay the encoding of kIconBytes. Ten bytes make three groups of three and one left over,
// hence 16 characters ending in two padding signs. The explicit length 10 above is needed because
// the NUL would otherwise cut the string short.
constexpr const char* kIconBase64 = "iVBORw0KGgoA/w==";

TEST_F(AdminJson, NavbarItemStoresItsIconAsAnAssetNamedByTheLink) {
  FetchResult r =
      site_->Send("POST", "/admin/navbar", token_,
                  json{{"png", kIconBase64}, {"link", "nav-icon.png"}, {"redirect", "/blog"}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "navbar item added.");
  EXPECT_EQ(r.Header("Content-Type"), "text");
  // The column holds the decoded bytes, not the Base64 text, and a NUL among them must survive the
  // round trip.
  EXPECT_THAT(site_->Query("SELECT png, redirect FROM navbar WHERE link = 'nav-icon.png'"),
              ElementsAre(ElementsAre(kIconBytes, "/blog")));
  // One post creates two things: the navbar row and an asset served under the link's name, which
  // is read here without a token.
  FetchResult icon = Fetch("GET", site_->url() + "/api/v1/assets/nav-icon.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.body, kIconBytes);
}

TEST_F(AdminJson, AssetIsStoredWithAnEmptyAnswer) {
  struct Case {
    std::string body;
    std::string name;
    std::string bytes;
  };
  // The keys are accepted capitalised or in lower case. An empty Data string is a valid asset of
  // zero bytes, unlike a missing or null one, which the next test shows refused.
  const std::vector<Case> cases = {
      {json{{"Name", "icon-a.png"}, {"Data", kIconBase64}}.dump(), "icon-a.png", kIconBytes},
      {json{{"name", "icon-b.png"}, {"data", kIconBase64}}.dump(), "icon-b.png", kIconBytes},
      {json{{"Name", "icon-empty.png"}, {"Data", ""}}.dump(), "icon-empty.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FetchResult r = site_->Send("POST", "/admin/asset", token_, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "");
    // The header must be absent altogether, not just empty. The dereference is evaluated only when
    // the check fails, and then there is a value to print.
    EXPECT_FALSE(r.Header("Content-Type").has_value()) << *r.Header("Content-Type");
    FetchResult stored = Fetch("GET", site_->url() + "/api/v1/assets/" + c.name);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, c.bytes);
  }
}

TEST_F(AdminJson, MissingBytesAreRefusedByTheStore) {
  struct Case {
    const char* path;
    std::string body;
    const char* column;
  };
  // A field left out and a field set to null end the same way: no bytes reach the column, and its
  // NOT NULL constraint refuses the row. The database's own message is passed on, so renaming a
  // column changes these answers.
  const std::vector<Case> cases = {
      {"/admin/asset", R"({"Name":"no-data.png"})", "assets.data"},
      {"/admin/asset", R"({"Name":"null-data.png","Data":null})", "assets.data"},
      {"/admin/navbar", R"({"link":"no-png.png","redirect":"/"})", "navbar.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string before = site_->StoredState();
    FetchResult r = site_->Send("POST", c.path, token_, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(json::parse(r.body, nullptr, false).value("Error", ""),
                HasSubstr(std::string("NOT NULL constraint failed: ") + c.column));
    // For the navbar case this also shows that no asset is left behind when the row is refused.
    EXPECT_EQ(site_->StoredState(), before);
  }
}

TEST_F(AdminJson, UnreadableBodiesAnswerTheDecoderError) {
  struct Case {
    const char* path;
    std::string body;
    std::string error;  // the whole text, or "" for any non-empty one
  };
  // An empty body must answer exactly EOF. The others are cut-off or malformed JSON, values of the
  // wrong type, and bad Base64, including "eHg", whose three characters lack the padding that
  // fills a group of four. For these the wording is left open.
  const std::vector<Case> cases = {
      {"/admin/menu", "", "EOF"},
      {"/admin/panel", "", "EOF"},
      {"/admin/navbar", "", "EOF"},
      {"/admin/asset", "", "EOF"},
      {"/admin/menu", R"({"link":"/x","text":)", ""},
      {"/admin/menu", "not json", ""},
      {"/admin/menu", R"({"link":5,"text":"five"})", ""},
      {"/admin/panel", R"({"tables":[1,2]})", ""},
      {"/admin/panel", R"({"tables":{"c":[{"display_name":1}]}})", ""},
      {"/admin/navbar", R"({"png":"not base64!","link":"bad.png"})", ""},
      {"/admin/asset", R"({"Name":"bad.png","Data":"eHg"})", ""},
      {"/admin/asset", R"({"Name":"bad.png","Data":7})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const std::string before = site_->StoredState();
    FetchResult r = site_->Send("POST", c.path, token_, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    // Parsing with exceptions off turns a bad answer into a discarded value. The ASSERT stops
    // there, since value() on anything but an object would throw.
    json answer = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << r.body;
    // Error must be the only key, so no half-built result travels with it.
    EXPECT_EQ(answer.size(), 1u) << r.body;
    const std::string error = answer.value("Error", "");
    if (c.error.empty()) {
      EXPECT_THAT(error, testing::Ne(""));
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(site_->StoredState(), before);
  }
}

// The routes behind brisel-ctl's list and remove, answered as the adding
// routes are: JSON lists, short texts, and JSON error objects.
TEST_F(AdminJson, FurnitureIsListedAndRemovedThroughJsonRoutes) {
  // One item of each kind is added first. These are ASSERTs because the loop below has nothing to
  // list or remove without them.
  ASSERT_EQ(site_->Send("POST", "/admin/menu", token_, R"({"link":"/doomed","text":"Doomed"})").status, 200);
  ASSERT_EQ(site_
                ->Send("POST", "/admin/panel", token_,
                       R"({"tables":{"Doomed col":[{"display_name":"Doomed","link":"/admin/doomed"}]}})")
                .status,
            200);
  ASSERT_EQ(site_
                ->Send("POST", "/admin/navbar", token_,
                       R"({"png":"iVBORw0KGgo=","link":"doomed.png","redirect":"/d"})")
                .status,
            200);

  struct Case {
    std::string list;     // the list route
    std::string listed;   // what the list holds of the item
    std::string remove;   // the remove route
    std::string item;     // the body that names it
    std::string removed;  // the answer text
    std::string missing;  // the error once it is gone
    std::string blank;    // a body that names nothing
    std::string blank_error;
  };
  // A menu item is named by its text, a panel entry by column and display name, a navbar item by
  // its link. So a menu body with just a link counts as blank, and a panel removal needs no link.
  // The navbar list gives png as null instead of the stored bytes.
  const Case cases[] = {
      {"/admin/menu/items", R"({"link":"/doomed","text":"Doomed"})", "/admin/menu/remove",
       R"({"text":"Doomed"})", "menu item removed.", R"({"Error":"no menu item \"Doomed\""})",
       R"({"link":"/doomed"})", R"({"Error":"the menu item's text is empty"})"},
      {"/admin/panel/items", R"("Doomed col":[{"display_name":"Doomed","link":"/admin/doomed"}])",
       "/admin/panel/remove", R"({"tables":{"Doomed col":[{"display_name":"Doomed"}]}})",
       "admin item removed.", R"({"Error":"no admin item \"Doomed\" in column \"Doomed col\""})",
       R"({"tables":{}})", R"({"Error":"no admin item named"})"},
      {"/admin/navbar/items", R"({"png":null,"link":"doomed.png","redirect":"/d"})", "/admin/navbar/remove",
       R"({"link":"doomed.png"})", "navbar item removed.", R"({"Error":"no navbar item \"doomed.png\""})",
       "{}", R"({"Error":"the navbar item's link is empty"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    FetchResult listed = site_->Send("GET", c.list, token_);
    EXPECT_EQ(listed.status, 200);
    // Only the start is compared, so a charset after the media type is allowed.
    EXPECT_THAT(listed.Header("Content-Type").value_or(""), StartsWith("application/json"));
    EXPECT_THAT(listed.body, HasSubstr(c.listed));

    // The refused bodies go out before the real removal. Had either of them removed the item, the
    // removal below would answer 404 instead of 200.
    FetchResult blank = site_->Send("POST", c.remove, token_, c.blank);
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, c.blank_error);
    EXPECT_EQ(site_->Send("POST", c.remove, token_, "not json").status, 400);

    FetchResult removed = site_->Send("POST", c.remove, token_, c.item);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, c.removed);
    // The same text that was found in the list above must now be gone, which ties the success
    // answer to a real change.
    EXPECT_THAT(site_->Send("GET", c.list, token_).body, Not(HasSubstr(c.listed)));

    // Repeating the same body separates the two errors: 400 for a body that names nothing, 404 for
    // a well-formed one whose item doesn't exist.
    FetchResult again = site_->Send("POST", c.remove, token_, c.item);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, c.missing);
  }
}

}  // namespace
}  // namespace admin_testing
