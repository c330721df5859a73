// The visitor's side of a running site: the home page, the listings, a
// post and the gallery, filled through the administration interface and
// read back as a browser would get them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;
using testing_support::Uuids;

// Compared for equality, so the charset has to be there as well.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
// The two forms of one title: pages must contain the escaped one and never the raw one.
constexpr std::string_view kHostileTitle = "<script>alert(1)</script>";
constexpr std::string_view kEscapedHostileTitle = "&lt;script&gt;alert(1)&lt;/script&gt;";
// The PNG signature and a few more bytes, enough for an upload whose content no test here looks
// at.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";

// The text from the first `from` up to (not including) the next `to`
// after it; "" when `from` is missing.
std::string section(const std::string& text, std::string_view from, std::string_view to) {
  // The result begins with the opening marker itself. For the text "x<b>y</b>z" with the markers
  // "<b>" and "</b>" it is "<b>y".
  const auto start = text.find(from);
  if (start == std::string::npos) return "";
  // The search for the end starts behind the opening marker, so a closing marker that also occurs
  // inside the opening one is not taken for the end.
  const auto end = text.find(to, start + from.size());
  // Without a closing marker the rest of the text is returned, so a check that something is absent
  // then covers more text, not less.
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every opening tag `<tag ...>` in `html`, in order.
std::vector<std::string> openTags(const std::string& html, const std::string& tag) {
  // The name must be followed by white space or the closing bracket, so asking for "a" does not
  // find <article>. A tag is taken to end at the first >, which means that an attribute value
  // holding a raw > would cut it short.
  const std::regex open("<" + tag + "(\\s[^>]*)?>");
  std::vector<std::string> tags;
  for (std::sregex_iterator it(html.begin(), html.end(), open), end; it != end; ++it)
    tags.push_back(it->str());
  return tags;
}

// The value of attribute `name` in one opening tag, as written.
std::optional<std::string> attr(const std::string& tag, const std::string& name) {
  // The match refers to positions in the tag's text, so the value is copied out before the
  // function returns.
  std::smatch m;
  // The white space before the name keeps "src" from matching inside "data-src". Escapes in the
  // value are left as they are, so callers compare with the escaped form.
  if (!std::regex_search(tag, m, std::regex("\\s" + name + "=\"([^\"]*)\""))) return std::nullopt;
  return m[1].str();
}

std::vector<std::string> attrOfEach(const std::vector<std::string>& tags, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& tag : tags) values.push_back(attr(tag, name).value_or("<none>"));
  return values;
}

// The links that make the listing cards clickable, one per card.
std::vector<std::string> cardLinks(const std::string& html) {
  std::vector<std::string> links;
  for (const std::string& a : openTags(html, "a")) {
    // The class must be exactly this one word. A link without a class gives an empty optional,
    // which equals no string.
    if (attr(a, "class") == "stretched-link") links.push_back(a);
  }
  return links;
}

// The stylesheets that a head links, in order.
std::vector<std::string> Stylesheets(const std::string& head) {
  std::vector<std::string> hrefs;
  for (const std::string& link : openTags(head, "link")) {
    if (attr(link, "rel") == "stylesheet") hrefs.push_back(attr(link, "href").value_or("<none>"));
  }
  return hrefs;
}

// True when every needle occurs in `text`, each after the one before.
bool inOrder(const std::string& text, const std::vector<std::string>& needles) {
  // Each search starts behind the match before it, so a needle given twice has to occur twice:
  // {"a", "a"} is not found in "ab". An empty list is always in order.
  std::size_t at = 0;
  for (const auto& needle : needles) {
    at = text.find(needle, at);
    if (at == std::string::npos) return false;
    at += needle.size();
  }
  return true;
}

// One site for the whole suite, filled once; the tests only read it.
class PublicPagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixture's state is static because this runs once, before any test object exists. The raw
    // pointers are released in TearDownTestSuite.
    server_ = new ServerProcess;
    const Admin admin = testing_support::LoginAdmin(server_->StartSite());
    base_ = new std::string(admin.base);

    using testing_support::AddPost;
    using testing_support::PostFields;
    // clang-format off
    const std::vector<PostFields> posts = {
        {.title = "Welcome", .created = "c0", .body = kHomeBody, .category = "homepage"},
        {.title = "Second home", .created = "c1", .body = "Never shown", .category = "homepage"},
        {.title = "First blog", .created = "2024-01-02 10:00", .body = std::string(300, 'x'), .category = "blog"},
        {.title = std::string(kHostileTitle), .created = "c3", .body = "hostile", .category = "blog"},
        {.title = "Markdown post", .created = "c4", .body = kMarkdown, .category = "blog"},
        {.title = "Capitalised", .created = "c5", .body = "wrong case", .category = "Blog"},
        {.title = "Poem", .created = "c6", .body = "roses", .category = "creative"},
        {.title = std::string(kHostileTitle), .created = "c7", .body = "hostile", .category = "creative"},
        {.title = "Site settings", .created = "c8", .body = "hidden", .category = "configuration"},
    };
    // clang-format on
    for (const auto& post : posts) ASSERT_EQ(AddPost(admin, post).status, 200) << post.title;

    // The side menu is expected to show the entries in the order they are added here; the second
    // has angle brackets to prove that names are escaped.
    ASSERT_EQ(testing_support::AddMenu(admin, "/blog", "Blog").status, 200);
    ASSERT_EQ(testing_support::AddMenu(admin, "/creative", "Creative <Work>").status, 200);
    ASSERT_EQ(testing_support::AddNavbar(admin, kPng, "mail.png", "mailto:me@example.org").status, 200);
    // Both the icon's name and its target hold a space, which the bar must write as %20.
    ASSERT_EQ(testing_support::AddNavbar(admin, kPng, "home icon.png", "https://example.org/a b").status,
              200);
    int evil = 0;  // one icon name each: a second icon of one name is refused
    for (const char* hostile :
         {"javascript:alert(1)", " JavaScript:alert(1)", "data:text/html,<script>x</script>"}) {
      // The names become evil1.png, evil2.png and evil3.png, in the order in which the icons are
      // later expected.
      const std::string name = "evil" + std::to_string(++evil) + ".png";
      // Storing such a target succeeds. It is only when the bar is written that the target is
      // replaced.
      ASSERT_EQ(testing_support::AddNavbar(admin, kPng, name, hostile).status, 200) << hostile;
    }
    ASSERT_EQ(testing_support::AddAsset(admin, "menu.png", kPng).status, 200);
    ASSERT_EQ(testing_support::Upload(
                  admin, {.file = "jpeg bytes", .title = "Sunset", .description = "over the sea"})
                  .status,
              200);
    // The gallery has to escape both fields: the title has tags in it, the description an
    // ampersand.
    ASSERT_EQ(testing_support::Upload(admin, {.file = "more", .title = "<b>bold</b>", .description = "a & b"})
                  .status,
              200);
    // Kept for the tests that need the session cookie to read an administration page.
    admin_ = new Admin(admin);
  }

  static void TearDownTestSuite() {
    delete admin_;
    delete base_;
    delete server_;
  }

  static FetchResult Get(const std::string& path) { return Fetch("GET", *base_ + path); }
  // As htmx asks: the page's fragment alone.
  static FetchResult GetFragment(const std::string& path) {
    return Fetch("GET", *base_ + path, {{"HX-Request", "true"}});
  }

  // The URL the pages write for a cdn file: versioned by the first 16 hex
  // digits of the SHA-256 of the bytes served under it.
  static std::string CdnUrl(const std::string& name) {
    const std::string path = "/api/v1/cdn/" + name;
    // The hash is taken over what the server sends at this moment, so a changed stylesheet or
    // script needs no change in the tests.
    const std::string bytes = Get(path).body;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Computes the digest in one call; SHA-256 fills 32 bytes of the buffer, of which the loop
    // below uses the first 8.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    // Room for 16 digits and the terminating null.
    char hex[17];
    // Each byte becomes two digits, so 0x0a is written as "0a". The size of 3 counts the null that
    // snprintf adds, which the next round overwrites and the last round leaves in place at the
    // end.
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return path + "?v=" + hex;
  }

  // The post identifiers that a listing's cards link to, in card order.
  static std::vector<std::string> CardIds(const std::string& path) {
    std::vector<std::string> ids;
    // The fragment is asked for, and only the links of cards are read, so identifiers elsewhere on
    // the page do not count.
    for (const std::string& link : attrOfEach(cardLinks(GetFragment(path).body), "hx-get")) {
      for (const std::string& id : Uuids(link)) ids.push_back(id);
    }
    return ids;
  }

  // Tags, quotes, a line break and Markdown in one body: the home page must show all of them as
  // typed.
  static constexpr const char* kHomeBody = "<b>bold</b> & \"quoted\"\n**not markdown**";
  // One line for each feature that the post page is checked for: a heading with a generated id,
  // one with an id of its own, a double hyphen, and three kinds of link.
  static constexpr const char* kMarkdown =
      "## Two Words\n\n"
      "### Named {#custom-id}\n\n"
      "Pages 1 -- 3.\n\n"
      "[ext](https://example.org/x) [local](/blog) [frag](#top)\n";

  static ServerProcess* server_;
  static std::string* base_;
  static Admin* admin_;
};

ServerProcess* PublicPagesTest::server_ = nullptr;
std::string* PublicPagesTest::base_ = nullptr;
Admin* PublicPagesTest::admin_ = nullptr;

TEST_F(PublicPagesTest, HomeShowsTheFirstHomepagePostAsEscapedTextWithItsLineBreaks) {
  const FetchResult home = Get("/");
  ASSERT_EQ(home.status, 200);
  EXPECT_EQ(home.Header("Content-Type"), kHtml);
  EXPECT_THAT(home.body, StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(home.body, HasSubstr("<html lang=\"en\">"));

  // Cuts out the main element by the menu that follows it, so that text in the head or the bar
  // cannot satisfy the checks.
  const std::string main = section(home.body, "id=\"main\"", "id=\"mySidenav\"");
  EXPECT_THAT(main, HasSubstr("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;\n**not markdown**"));
  EXPECT_THAT(main, HasSubstr("white-space: pre-wrap"));
  EXPECT_THAT(home.body, Not(HasSubstr("<b>bold</b>")));
  // Of two homepage posts only the one stored first appears.
  EXPECT_THAT(home.body, Not(HasSubstr("Never shown")));
}

TEST_F(PublicPagesTest, NavigationBarLinksEachIconToItsAssetAndItsRedirect) {
  const std::string nav = section(Get("/").body, "sticky-top", "id=\"main\"");
  // An empty section would make the checks for absent text below pass without testing anything.
  ASSERT_NE(nav, "");

  // The icons stand in the order in which they were added, and the menu's icon comes last.
  EXPECT_THAT(
      attrOfEach(openTags(nav, "img"), "src"),
      ElementsAre("/api/v1/assets/mail.png", "/api/v1/assets/home%20icon.png", "/api/v1/assets/evil1.png",
                  "/api/v1/assets/evil2.png", "/api/v1/assets/evil3.png", "/api/v1/assets/menu.png"));
  std::vector<std::string> new_window;
  // Only the stored redirects open a new window; the bar's own link to the home page does not, and
  // is left out by this filter.
  for (const auto& a : openTags(nav, "a")) {
    if (attr(a, "target") == "_blank") new_window.push_back(attr(a, "href").value_or("<none>"));
  }
  // A scheme other than http, https or mailto becomes the placeholder.
  EXPECT_THAT(new_window, ElementsAre("mailto:me@example.org", "https://example.org/a%20b", "#", "#", "#"));
  // The first letter is left out so that one needle covers either case of it. This one would find
  // " JavaScript:alert(1)", the next one "javascript:alert(1)".
  EXPECT_THAT(nav, Not(HasSubstr("avaScript:")));
  EXPECT_THAT(nav, Not(HasSubstr("avascript:")));
  EXPECT_THAT(nav, Not(HasSubstr("data:")));
  EXPECT_THAT(nav, HasSubstr("hover-overlay"));
  EXPECT_THAT(nav, HasSubstr("class=\"mask\""));
  EXPECT_THAT(nav, HasSubstr("href=\"/\""));

  // The button's text is cut out so that its attributes are not confused with those of the other
  // links in the bar.
  const std::string icon = section(nav, "<button type=\"button\" id=\"dropdownMenuButton\"", "</button>");
  EXPECT_THAT(icon, HasSubstr("aria-expanded=\"false\""));
  EXPECT_THAT(icon, HasSubstr("aria-controls=\"mySidenav\""));
  EXPECT_THAT(icon, HasSubstr("aria-label=\"Menu\""));
  // slide.js opens the menu for it: the pages carry no inline script.
  EXPECT_THAT(icon, HasSubstr("data-toggle-nav"));
  EXPECT_THAT(icon, Not(HasSubstr("onclick")));
  EXPECT_THAT(icon, HasSubstr("/api/v1/assets/menu.png"));
  EXPECT_THAT(icon, HasSubstr("class=\"mask\""));
}

TEST_F(PublicPagesTest, SideMenuHasOneButtonPerLinkLoadingIntoMain) {
  const std::string home = Get("/").body;
  const std::string side = section(home, "<nav id=\"mySidenav\"", "</nav>");
  ASSERT_THAT(side, HasSubstr("class=\"sidenav row\""));

  const std::vector<std::string> buttons = openTags(side, "button");
  // Exactly two buttons, one for each menu entry, and each loads its page into the main element
  // and records the address in the browser's history.
  EXPECT_THAT(attrOfEach(buttons, "hx-get"), ElementsAre("/blog", "/creative"));
  EXPECT_THAT(attrOfEach(buttons, "hx-target"), ElementsAre("#main", "#main"));
  EXPECT_THAT(attrOfEach(buttons, "class"), ElementsAre("btn-primary", "btn-primary"));
  EXPECT_THAT(attrOfEach(buttons, "hx-push-url"), ElementsAre("true", "true"));
  // The labels are matched together with the closing tag, so nothing may follow them inside the
  // button.
  EXPECT_TRUE(inOrder(side, {">Blog</button>", ">Creative &lt;Work&gt;</button>"})) << side;
}

TEST_F(PublicPagesTest, HomeLoadsStylesheetsInTheHeadAndScriptsAtTheEndInOrder) {
  const std::string home = Get("/").body;
  const std::string head = section(home, "<head>", "</head>");
  // custom.css comes last, so that it wins.
  EXPECT_THAT(Stylesheets(head),
              ElementsAre(CdnUrl("bootstrap.min.css"), CdnUrl("mdb.min.css"), CdnUrl("custom.css")));

  // Starting at the side menu proves that the scripts stand after the content.
  const std::string tail = section(home, "id=\"mySidenav\"", "</body>");
  const std::vector<std::string> scripts = openTags(tail, "script");
  // Deferred, they run in this order once the page is parsed and never
  // hold up its first paint.
  EXPECT_THAT(attrOfEach(scripts, "src"),
              ElementsAre(CdnUrl("bootstrap.bundle.min.js"), CdnUrl("slide.js"), CdnUrl("htmx.min.js"),
                          CdnUrl("json-enc.js"), CdnUrl("editor.js")));
  // The next line reads the first element, which must exist.
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(attr(scripts[0], "crossorigin"), "anonymous");
  for (const std::string& script : scripts) EXPECT_THAT(script, HasSubstr(" defer>")) << script;
  // Counted over the whole page, this rules out any script in the head or written inline, beyond
  // the five found at the end.
  EXPECT_EQ(openTags(home, "script").size(), 5u);
}

TEST_F(PublicPagesTest, ListingsShowExactlyTheirCategoryInStoreOrder) {
  // The titles are given in the order of storing and in escaped form. The absent ones belong to
  // other categories; "Capitalised" was stored under "Blog", which shows that a category is
  // matched by case.
  struct Case {
    std::string path;
    std::vector<std::string> titles;
    std::vector<std::string> absent;
  };
  // clang-format off
  const Case cases[] = {
      {"/blog", {"First blog", std::string(kEscapedHostileTitle), "Markdown post"}, {"Capitalised", "Poem", "Welcome"}},
      {"/creative", {"Poem", std::string(kEscapedHostileTitle)}, {"First blog", "Site settings"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult listing = GetFragment(c.path);
    ASSERT_EQ(listing.status, 200);
    EXPECT_EQ(listing.Header("Content-Type"), kHtml);
    EXPECT_TRUE(inOrder(listing.body, c.titles)) << listing.body;
    for (const auto& title : c.absent) EXPECT_THAT(listing.body, Not(HasSubstr(title)));
    // A fragment: the home page supplies the frame, stylesheets and scripts.
    EXPECT_THAT(listing.body, Not(HasSubstr("<html")));
    EXPECT_THAT(listing.body, Not(HasSubstr("stylesheet")));

    const std::vector<std::string> cards = cardLinks(listing.body);
    // The loop below uses one index for the cards and the titles, so both lists must be of the
    // same length.
    ASSERT_EQ(cards.size(), c.titles.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
      EXPECT_EQ(attr(cards[i], "hx-target"), "#main");
      EXPECT_EQ(attr(cards[i], "hx-push-url"), "true");
      const std::string link = attr(cards[i], "hx-get").value_or("");
      // Checked before the link is followed: a card without hx-get yields "", which would fetch
      // the home page.
      ASSERT_THAT(link, StartsWith("/writing/"));
      // The card's link leads to the card's own post, with or without htmx.
      EXPECT_EQ(attr(cards[i], "href"), link);
      // Following each link catches cards whose title and address belong to different posts.
      EXPECT_THAT(GetFragment(link).body, HasSubstr(c.titles[i])) << link;
    }
    EXPECT_THAT(listing.body, HasSubstr("col hover-overlay"));
    EXPECT_THAT(listing.body, HasSubstr("class=\"mask\""));
  }
}

TEST_F(PublicPagesTest, CardShowsCreatedTextAndSampleNotTheWholeBody) {
  // The first blog post has a body of 300 letters x, more than a card may show.
  const std::string blog = Get("/blog").body;
  EXPECT_THAT(blog, HasSubstr("2024-01-02 10:00"));
  // This and the next check fix the length of the sample: at least 256 letters before the dots,
  // and nowhere 257 in a row.
  EXPECT_THAT(blog, HasSubstr(std::string(256, 'x') + " ..."));
  EXPECT_THAT(blog, Not(HasSubstr(std::string(257, 'x'))));
}

TEST_F(PublicPagesTest, PostPageRendersMarkdown) {
  // Cards come in the order of storing, so the Markdown post, stored third in this category, has
  // index 2.
  const std::vector<std::string> ids = CardIds("/blog");
  ASSERT_EQ(ids.size(), 3u);
  const FetchResult post = GetFragment("/writing/" + ids[2]);
  ASSERT_EQ(post.status, 200);
  EXPECT_EQ(post.Header("Content-Type"), kHtml);
  EXPECT_THAT(post.body, HasSubstr("Markdown post"));
  EXPECT_THAT(post.body, HasSubstr("c4"));

  // The heading gives no id, so one is generated; the test asks only that it is not empty.
  EXPECT_TRUE(std::regex_search(post.body, std::regex("<h2 id=\"[^\"]+\">Two Words</h2>"))) << post.body;
  // The id in braces is used and the braces vanish from the heading's text.
  EXPECT_THAT(post.body, HasSubstr("<h3 id=\"custom-id\">Named</h3>"));
  // The double hyphen between the numbers becomes an en dash.
  EXPECT_THAT(post.body, HasSubstr("Pages 1 \u2013 3."));
  // Only the link to another site opens a new window; the path within the site and the fragment
  // after it stay in the same one.
  EXPECT_THAT(post.body, HasSubstr("<a href=\"https://example.org/x\" target=\"_blank\">ext</a>"));
  EXPECT_THAT(post.body, HasSubstr("<a href=\"/blog\">local</a>"));
  EXPECT_THAT(post.body, HasSubstr("<a href=\"#top\">frag</a>"));
  EXPECT_THAT(post.body, Not(HasSubstr("<html")));
}

TEST_F(PublicPagesTest, PostLookupFailures) {
  // An identifier that no post has is a failed lookup, not a missing page.
  for (const std::string id : {"00000000-0000-4000-8000-000000000000", "not-an-id"}) {
    const FetchResult missing = Get("/writing/" + id);
    EXPECT_EQ(missing.status, 500) << id;
    EXPECT_EQ(missing.body, R"({"Error":"row not exists"})") << id;
    EXPECT_EQ(missing.Header("Content-Type"), "application/json; charset=utf-8") << id;
  }

  // No listing shows this category, so its identifier has to come from the database.
  const std::vector<std::string> hidden =
      testing_support::StoredPostIds(server_->work().File("sqlite.db"), "configuration");
  ASSERT_EQ(hidden.size(), 1u);
  const FetchResult configuration = Get("/writing/" + hidden[0]);
  // The post exists but is not shown to visitors. The empty body sets this answer apart from both
  // the failed lookup and an unknown address.
  EXPECT_EQ(configuration.status, 404);
  EXPECT_EQ(configuration.body, "");
}

TEST_F(PublicPagesTest, HostileTitleShowsAsTextWherePostsAreListedOrShown) {
  // In both categories the post with the hostile title was stored second, hence the index 1 below.
  const std::vector<std::string> blog = CardIds("/blog");
  const std::vector<std::string> creative = CardIds("/creative");
  ASSERT_EQ(blog.size(), 3u);
  ASSERT_EQ(creative.size(), 2u);

  // Every kind of page that prints a title: the listings, the posts themselves and the owner's
  // directory, which needs the session.
  const std::pair<std::string, testing_support::HeaderList> pages[] = {
      {"/blog", {}},
      {"/creative", {}},
      {"/writing/" + blog[1], {}},
      {"/writing/" + creative[1], {}},
      {"/admin/posts/all", admin_->CookieHeader()},
  };
  for (const auto& [path, headers] : pages) {
    const FetchResult page = Fetch("GET", *base_ + path, headers);
    // An error page would not hold the raw title either, so the status has to be right first.
    ASSERT_EQ(page.status, 200) << path;
    EXPECT_THAT(page.body, HasSubstr(kEscapedHostileTitle)) << path;
    EXPECT_THAT(page.body, Not(HasSubstr(kHostileTitle))) << path;
  }
}

TEST_F(PublicPagesTest, GalleryShowsEachImageWithItsTitleAndDescription) {
  const FetchResult gallery = Get("/digital");
  ASSERT_EQ(gallery.status, 200);
  EXPECT_EQ(gallery.Header("Content-Type"), kHtml);
  EXPECT_THAT(gallery.body, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(Stylesheets(section(gallery.body, "<head>", "</head>")),
              ElementsAre(CdnUrl("bootstrap.min.css"), CdnUrl("mdb.min.css"), CdnUrl("custom.css")));

  // Counting starts at the main element, which leaves out the icons of the bar.
  const std::vector<std::string> images = openTags(section(gallery.body, "id=\"main\"", "</body>"), "img");
  ASSERT_EQ(images.size(), 2u);
  // The identifiers come from the database, so the test also proves that the gallery keeps the
  // order in which the pictures are stored.
  const std::vector<std::string> stored = testing_support::StoredImageIds(server_->work().File("sqlite.db"));
  ASSERT_EQ(stored.size(), 2u);
  // The first picture is the one seen at once: fetched early, not lazily.
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(attr(images[i], "src"), "/api/v1/images/" + stored[i]);
    EXPECT_EQ(attr(images[i], "loading").value_or("<none>"), i == 0 ? "<none>" : "lazy") << images[i];
    EXPECT_EQ(attr(images[i], "fetchpriority").value_or("<none>"), i == 0 ? "high" : "<none>") << images[i];
    EXPECT_EQ(attr(images[i], "decoding"), "async") << images[i];
  }
  // Titles stand in quotes and each is followed by its own description, so a pair mixed up between
  // the pictures would fail.
  EXPECT_TRUE(inOrder(gallery.body, {"'Sunset'", "over the sea", "'&lt;b&gt;bold&lt;/b&gt;'", "a &amp; b"}))
      << gallery.body;
  EXPECT_THAT(gallery.body, Not(HasSubstr("<b>bold</b>")));
  EXPECT_THAT(gallery.body, HasSubstr("col-sm hover-overlay"));
  EXPECT_THAT(gallery.body, HasSubstr("class=\"mask\""));
}

TEST_F(PublicPagesTest, RoutesMatchExactlyAndRedirectATrailingSlash) {
  // at() throws when there is no card, which fails the test instead of reading past the end.
  const std::string id = CardIds("/blog").at(0);
  struct Case {
    std::string path;
    long status;
    std::optional<std::string> location;
  };
  // A trailing slash is redirected only where the address without it exists. A different case, a
  // longer name or a file name is simply unknown.
  const Case cases[] = {
      {"/blog/", 301, "/blog"},
      {"/creative/", 301, "/creative"},
      {"/digital/", 301, "/digital"},
      {"/writing/" + id + "/", 301, "/writing/" + id},
      {"/Blog", 404, std::nullopt},
      {"/DIGITAL", 404, std::nullopt},
      {"/Writing/" + id, 404, std::nullopt},
      {"/blogs", 404, std::nullopt},
      {"/index.html", 404, std::nullopt},
  };
  for (const Case& c : cases) {
    const FetchResult r = Get(c.path);
    // Fetch hands back the redirect itself, so its status and target can be checked.
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.location) {
      EXPECT_EQ(r.Header("Location"), c.location) << c.path;
    } else {
      // A plain request, without an Accept header for HTML, gets the short text and not a page.
      EXPECT_EQ(r.body, "404 page not found") << c.path;
      EXPECT_THAT(r.Header("Content-Type").value_or(""), StartsWith("text/plain")) << c.path;
    }
  }
}

// A site whose store holds nothing at all.
class EmptySiteTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    // The site is only started; unlike in the other suites, no one logs in and nothing is added.
    base_ = new std::string(server_->StartSite());
  }
  static void TearDownTestSuite() {
    delete base_;
    delete server_;
  }
  static FetchResult Get(const std::string& path) { return Fetch("GET", *base_ + path); }
  static FetchResult GetFragment(const std::string& path) {
    return Fetch("GET", *base_ + path, {{"HX-Request", "true"}});
  }

  static ServerProcess* server_;
  static std::string* base_;
};

ServerProcess* EmptySiteTest::server_ = nullptr;
std::string* EmptySiteTest::base_ = nullptr;

TEST_F(EmptySiteTest, HomeIsUnderConstructionWithOnlyTheMenuIcon) {
  const FetchResult home = Get("/");
  ASSERT_EQ(home.status, 200);
  EXPECT_THAT(section(home.body, "id=\"main\"", "id=\"mySidenav\""), HasSubstr("Under construction. Sry :("));
  // The menu's icon is linked even though no such asset was stored.
  EXPECT_THAT(attrOfEach(openTags(section(home.body, "sticky-top", "id=\"main\""), "img"), "src"),
              ElementsAre("/api/v1/assets/menu.png"));
  const std::string side = section(home.body, "<nav id=\"mySidenav\"", "</nav>");
  // Without this check a page that lacks the menu altogether would also count zero buttons.
  ASSERT_NE(side, "");
  EXPECT_EQ(openTags(side, "button").size(), 0u);
}

TEST_F(EmptySiteTest, EmptyListingsAndGalleryAnswer200WithNoCards) {
  for (const std::string path : {"/blog", "/creative", "/digital"}) {
    const FetchResult page = GetFragment(path);
    EXPECT_EQ(page.status, 200) << path;
    // The listing's frame must be there, so that the missing cards are not explained by an empty
    // answer.
    EXPECT_THAT(page.body, HasSubstr("container-fluid row")) << path;
    EXPECT_THAT(page.body, Not(HasSubstr("hover-overlay"))) << path;
    // No identifier means no link to a post and no picture.
    EXPECT_EQ(Uuids(page.body).size(), 0u) << path;
  }
}

}  // namespace
