/*
 * Checks the tables around the posts: assets, the menu, the navigation bar and the admin entries.
 * Most tests add rows through the repository and read them back, and use raw SQL where a row must
 * hold something such as a NULL redirect, or where a table must be missing. The asset lookups also
 * run against changes made through a second pool on the same file, to show that the repository
 * notices writes it did not make itself. The page frame is compared with the separate listings it
 * combines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store_fixture.h"

namespace {

using helpers::Bytes;
using helpers::ErrNotExists;
using helpers::TableData;
using store_testing::BareStoreTest;
using store_testing::StoreTest;

TEST_F(StoreTest, AssetsKeepDuplicatesInAddingOrderAndTheirExactBytes) {
  // The length is given because the data holds a zero byte, at which the constructor taking only a
  // C string would stop. All 7 bytes must come back.
  const std::string binary("\x89PNG\0\r\n", 7);
  ASSERT_TRUE(repo_.AddAsset("icon.png", binary).ok());
  ASSERT_TRUE(repo_.AddAsset("icon.png", Bytes("second")).ok());
  ASSERT_TRUE(repo_.AddAsset("empty", Bytes("")).ok());
  auto assets = repo_.GetAssets();
  ASSERT_TRUE(assets.err.ok());
  ASSERT_EQ(assets.rows.size(), 3u);
  EXPECT_EQ(assets.rows[0].Data, binary);
  EXPECT_EQ(assets.rows[1].Name, "icon.png");
  EXPECT_EQ(assets.rows[1].Data, "second");
  EXPECT_EQ(assets.rows[2].Name, "empty");
  // Empty bytes are a value of their own and come back as such, not as absent ones.
  EXPECT_EQ(assets.rows[2].Data, Bytes(""));
}

TEST_F(StoreTest, AbsentBytesAreRefusedByNotNull) {
  // An absent value reaches the database as NULL, and the column's constraint refuses it. The
  // counts below confirm that neither table gained a row.
  EXPECT_EQ(repo_.AddAsset("no-data", std::nullopt).message(), "NOT NULL constraint failed: assets.data");
  EXPECT_EQ(repo_.AddNavbarItem({std::nullopt, "x.png", ""}).message(),
            "NOT NULL constraint failed: navbar.png");
  EXPECT_EQ(Count("assets"), 0);
  EXPECT_EQ(Count("navbar"), 0);
}

TEST_F(StoreTest, FindAssetTakesTheLowestRowWhoseNameContainsThePart) {
  ASSERT_TRUE(repo_.AddAsset("github-dark.png", Bytes("1")).ok());
  ASSERT_TRUE(repo_.AddAsset("github.png", Bytes("2")).ok());
  ASSERT_TRUE(repo_.AddAsset("mail.png", Bytes("3")).ok());
  struct Case {
    const char* part;
    const char* data;
  };
  // "github" is part of the first two names, and row 1 wins although "github.png" looks closer.
  // "github.png" is not part of "github-dark.png", so that lookup goes on to row 2.
  for (const Case& c : {Case{"github.png", "2"}, Case{"github", "1"}, Case{".png", "1"}, Case{"mail", "3"}}) {
    auto found = repo_.FindAsset(c.part);
    ASSERT_TRUE(found.ok()) << c.part << ": " << found.err.message();
    EXPECT_EQ(found.value.Data, Bytes(c.data)) << c.part;
  }
  EXPECT_EQ(repo_.FindAsset("GitHub").err, ErrNotExists);  // case-sensitive
  EXPECT_EQ(repo_.FindAsset("%").err, ErrNotExists);       // no LIKE patterns
}

// Another connection stands for another process (the sqlite3 shell, a
// script) changing the assets behind the store's back.
class AssetLookupTest : public StoreTest {
 protected:
  // The change goes through a pool of its own, so the repository can learn of it only from the
  // database. A failed ASSERT leaves just this helper, and the calling test runs on.
  void Elsewhere(const std::string& sql) {
    helpers::SqlitePool other(db_path_, 1);
    helpers::Error err = other.Exec(sql);
    ASSERT_TRUE(err.ok()) << sql << ": " << err.message();
  }
  // Folds the outcomes into one text so that a step can name what it expects: "none" for no
  // matching asset, "null" for an asset without data, otherwise the data itself.
  std::string Found(const std::string& part) {
    auto found = repo_.FindAsset(part);
    if (found.err == ErrNotExists) return "none";
    EXPECT_TRUE(found.ok()) << part << ": " << found.err.message();
    return found.value.Data ? *found.value.Data : "null";
  }
};

TEST_F(AssetLookupTest, SeesEveryChangeAtTheNextLookup) {
  ASSERT_TRUE(repo_.AddAsset("a.png", Bytes("1")).ok());
  ASSERT_TRUE(repo_.AddAsset("b.png", Bytes("2")).ok());
  struct Step {
    // An empty text changes nothing, and the step only looks.
    const char* change;  // run elsewhere; null: added through the store
    const char* part;
    const char* data;
  };
  // The steps build on each other, so their order matters. Rows 1 to 4 become a.png, b.png, c.png
  // and d.png. ".png" first finds row 1 with its new data "5". Once that row is named z.gif the
  // answer is row 2, "2", and after row 2 is deleted it is row 3, "3". The last step finds row 1
  // again under its new name, still with "5".
  const Step steps[] = {
      {"", "c.png", "none"},
      {nullptr, "c.png", "3"},  // AddAsset("c.png", "3")
      {"INSERT INTO assets(name, data) VALUES ('d.png', '4')", "d.png", "4"},
      {"UPDATE assets SET data = '5' WHERE name = 'a.png'", ".png", "5"},
      {"UPDATE assets SET name = 'z.gif' WHERE name = 'a.png'", ".png", "2"},
      {"DELETE FROM assets WHERE name = 'b.png'", ".png", "3"},
      {"DELETE FROM assets WHERE name = 'd.png'", "d.png", "none"},
      {"", "z.gif", "5"},
  };
  for (const Step& step : steps) {
    // The null test must come first, since the other branch reads the first character of the text.
    if (step.change == nullptr) {
      ASSERT_TRUE(repo_.AddAsset("c.png", Bytes("3")).ok());
    } else if (*step.change != '\0') {
      Elsewhere(step.change);
    }
    EXPECT_EQ(Found(step.part), step.data) << (step.change ? step.change : "AddAsset") << " / " << step.part;
  }
}

TEST_F(AssetLookupTest, AnEarlierRowRenamedElsewhereWinsOnceTheNamesAreOld) {
  ASSERT_TRUE(repo_.AddAsset("a.txt", Bytes("1")).ok());
  ASSERT_TRUE(repo_.AddAsset("b.png", Bytes("2")).ok());
  // This lookup makes the repository read the names while only row 2 matches.
  ASSERT_EQ(Found(".png"), "2");
  Elsewhere("UPDATE assets SET name = 'a.png' WHERE name = 'a.txt'");
  // After the rename both rows match, and row 2 is still a fitting answer to a lookup that uses
  // names read earlier. Row 1 is required only once those names are older than kMaxAge, and the
  // extra 50 ms puts the wait past that limit.
  std::this_thread::sleep_for(helpers::AssetNames::kMaxAge + std::chrono::milliseconds(50));
  EXPECT_EQ(Found(".png"), "1");
}

TEST_F(StoreTest, MenuListsInAddingOrder) {
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  // Empty and repeated entries are accepted as they are, and each keeps its own place in the list.
  ASSERT_TRUE(repo_.AddMenuItem({"", ""}).ok());
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  auto menu = repo_.GetDropdownElements();
  ASSERT_TRUE(menu.err.ok());
  ASSERT_EQ(menu.rows.size(), 3u);
  EXPECT_EQ(menu.rows[0].LinkText, "Blog");
  EXPECT_EQ(menu.rows[1].MenuLink, "");
  EXPECT_EQ(menu.rows[2].MenuLink, "/blog");
}

TEST_F(StoreTest, NavbarItemsKeepEmptyAndNullRedirectsAsEmptyText) {
  ASSERT_TRUE(repo_.AddNavbarItem({Bytes("P1"), "a.png", ""}).ok());
  // Raw SQL puts a real NULL in the redirect column, beside the empty text of the first item. Both
  // must read as "".
  ASSERT_TRUE(pool_.Exec("INSERT INTO navbar(png, link, redirect) VALUES (x'50', 'b.png', NULL)").ok());
  ASSERT_TRUE(repo_.AddNavbarItem({Bytes(""), "c.png", "https://c"}).ok());
  auto navbar = repo_.GetNavBarLinks();
  ASSERT_TRUE(navbar.err.ok()) << navbar.err.message();
  ASSERT_EQ(navbar.rows.size(), 3u);
  EXPECT_EQ(navbar.rows[0].Png, Bytes("P1"));
  EXPECT_EQ(navbar.rows[0].Redirect, "");
  EXPECT_EQ(navbar.rows[1].Link, "b.png");
  EXPECT_EQ(navbar.rows[1].Redirect, "");
  EXPECT_EQ(navbar.rows[2].Png, Bytes(""));
  EXPECT_EQ(navbar.rows[2].Redirect, "https://c");
  // The empty redirect given to AddNavbarItem was stored as text, so the two rows differ in the
  // table although they read alike.
  EXPECT_EQ(Query("SELECT typeof(redirect) FROM navbar WHERE row = 1"), "text");
}

TEST_F(StoreTest, PageFrameHoldsTheNavbarAndTheMenuAsTheirOwnListingsDo) {
  // Empty tables give an empty frame, not an error.
  auto empty = repo_.GetPageFrame();
  ASSERT_TRUE(empty.ok()) << empty.err.message();
  EXPECT_TRUE(empty.value.headers.empty());
  EXPECT_TRUE(empty.value.menu.empty());

  ASSERT_TRUE(repo_.AddNavbarItem({Bytes("P1"), "a.png", "https://a"}).ok());
  ASSERT_TRUE(pool_.Exec("INSERT INTO navbar(png, link, redirect) VALUES (x'50', 'b.png', NULL)").ok());
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  ASSERT_TRUE(repo_.AddMenuItem({"/art", "Art"}).ok());
  auto frame = repo_.GetPageFrame();
  ASSERT_TRUE(frame.ok()) << frame.err.message();
  const auto navbar = repo_.GetNavBarLinks().rows;
  const auto menu = repo_.GetDropdownElements().rows;
  // Both sizes are asserted before the loop, which indexes the two lists together.
  ASSERT_EQ(frame.value.headers.size(), 2u);
  ASSERT_EQ(navbar.size(), 2u);
  for (std::size_t i = 0; i < navbar.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame.value.headers[i].Png, navbar[i].Png);
    EXPECT_EQ(frame.value.headers[i].Link, navbar[i].Link);
    EXPECT_EQ(frame.value.headers[i].Redirect, navbar[i].Redirect);
  }
  // The loop shows only that the two ways of reading agree. The fixed values here and below would
  // catch both being wrong in the same way.
  EXPECT_EQ(frame.value.headers[0].Link, "a.png");
  EXPECT_EQ(frame.value.headers[1].Redirect, "");  // NULL reads as empty text
  ASSERT_EQ(frame.value.menu.size(), 2u);
  ASSERT_EQ(menu.size(), 2u);
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame.value.menu[i].MenuLink, menu[i].MenuLink);
    EXPECT_EQ(frame.value.menu[i].LinkText, menu[i].LinkText);
  }
  EXPECT_EQ(frame.value.menu[1].LinkText, "Art");
}

// Whichever of the two statements fails, the frame read returns its error;
// the store reads and writes normally afterwards.
TEST_F(BareStoreTest, PageFrameFailureIsAnErrorAndEndsTheTransaction) {
  Run("CREATE TABLE navbar (row INTEGER PRIMARY KEY, png BLOB NOT NULL, link TEXT, redirect TEXT)");
  // With navbar present and menu missing, the error must name menu. The tables are then swapped,
  // so each of the two reads gets its turn to fail.
  EXPECT_EQ(repo_.GetPageFrame().err.message(), "no such table: menu");
  Run("DROP TABLE navbar");
  Run("CREATE TABLE menu (row INTEGER PRIMARY KEY, link TEXT, text TEXT)");
  EXPECT_EQ(repo_.GetPageFrame().err.message(), "no such table: navbar");
  Run("CREATE TABLE navbar (row INTEGER PRIMARY KEY, png BLOB NOT NULL, link TEXT, redirect TEXT)");
  // A write and then a complete frame on the same pool show that the failed reads left nothing
  // behind that blocks later work.
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  auto frame = repo_.GetPageFrame();
  ASSERT_TRUE(frame.ok()) << frame.err.message();
  EXPECT_EQ(frame.value.menu.size(), 1u);
}

TEST_F(StoreTest, AdminTablesGroupByCategoryInRowOrder) {
  auto empty = repo_.GetAdminTables();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.Tables.empty());

  ASSERT_TRUE(repo_.AddAdminTableEntry({"Posts", "/admin/posts/all"}, "A").ok());
  ASSERT_TRUE(repo_.AddAdminTableEntry({"Upload", "/admin/upload"}, "B").ok());
  // The second entry of A is added after the one of B, so the grouping has to bring it back behind
  // "Posts" without losing the row order.
  ASSERT_TRUE(repo_.AddAdminTableEntry({"New post", "/admin/posts"}, "A").ok());
  auto page = repo_.GetAdminTables();
  ASSERT_TRUE(page.ok()) << page.err.message();
  ASSERT_EQ(page.value.Tables.size(), 2u);
  const auto& a = page.value.Tables.at("A");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].DisplayName, "Posts");
  EXPECT_EQ(a[1].DisplayName, "New post");
  EXPECT_EQ(a[1].Link, "/admin/posts");
  ASSERT_EQ(page.value.Tables.at("B").size(), 1u);
  EXPECT_EQ(page.value.Tables.at("B")[0].Link, "/admin/upload");
}

// Removal takes every row that matches and nothing else; an empty link
// matches any link; no match is ErrNotExists and changes nothing.
TEST_F(StoreTest, RemovalsTakeTheMatchingRowsOnly) {
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  ASSERT_TRUE(repo_.AddMenuItem({"/old-blog", "Blog"}).ok());
  ASSERT_TRUE(repo_.AddMenuItem({"/art", "Art"}).ok());
  // The text matches two rows but the link matches neither, so nothing goes: a link that is given
  // must match as well.
  EXPECT_EQ(repo_.RemoveMenuItem({"/elsewhere", "Blog"}), ErrNotExists);
  EXPECT_EQ(repo_.RemoveMenuItem({"", "blog"}), ErrNotExists) << "text matches exactly";
  EXPECT_TRUE(repo_.RemoveMenuItem({"/old-blog", "Blog"}).ok());
  ASSERT_EQ(repo_.GetDropdownElements().rows.size(), 2u);
  // "/old-blog" had the same text, and only its link told the two rows apart.
  EXPECT_EQ(repo_.GetDropdownElements().rows[0].MenuLink, "/blog");
  EXPECT_TRUE(repo_.RemoveMenuItem({"", "Blog"}).ok());
  ASSERT_EQ(repo_.GetDropdownElements().rows.size(), 1u);
  EXPECT_EQ(repo_.GetDropdownElements().rows[0].LinkText, "Art");

  ASSERT_TRUE(repo_.AddNavbarItem({Bytes("p"), "home.png", "/"}).ok());
  ASSERT_TRUE(repo_.AddNavbarItem({Bytes("p"), "art.png", "/art"}).ok());
  // The asset shares its name with a navbar item, so the count at the end can show that removing
  // the item leaves the asset alone.
  ASSERT_TRUE(repo_.AddAsset("home.png", Bytes("p")).ok());
  EXPECT_EQ(repo_.RemoveNavbarItem("mail.png"), ErrNotExists);
  EXPECT_TRUE(repo_.RemoveNavbarItem("home.png").ok());
  ASSERT_EQ(repo_.GetNavBarLinks().rows.size(), 1u);
  EXPECT_EQ(repo_.GetNavBarLinks().rows[0].Link, "art.png");
  EXPECT_EQ(Count("assets"), 1) << "the icon stays an asset";

  ASSERT_TRUE(repo_.AddAdminTableEntry({"Posts", "/admin/posts/all"}, "A").ok());
  // The same entry stands in two categories, so the removals below show that the category is part
  // of the match.
  ASSERT_TRUE(repo_.AddAdminTableEntry({"Posts", "/admin/posts/all"}, "B").ok());
  // An empty link widens the match to any link but not to other categories.
  EXPECT_EQ(repo_.RemoveAdminTableEntry({"Posts", ""}, "C"), ErrNotExists);
  EXPECT_EQ(repo_.RemoveAdminTableEntry({"Posts", "/elsewhere"}, "A"), ErrNotExists);
  EXPECT_TRUE(repo_.RemoveAdminTableEntry({"Posts", ""}, "A").ok());
  auto page = repo_.GetAdminTables();
  ASSERT_TRUE(page.ok());
  // A category that loses its last row disappears from the map instead of staying with an empty
  // list.
  EXPECT_EQ(page.value.Tables.count("A"), 0u);
  EXPECT_EQ(page.value.Tables.at("B").size(), 1u);
}

TEST_F(BareStoreTest, FurnitureFailuresAreErrorsNotExits) {
  EXPECT_EQ(repo_.AddAsset("a", Bytes("x")).message(), "no such table: assets");
  EXPECT_EQ(repo_.AddMenuItem({"l", "t"}).message(), "no such table: menu");
  EXPECT_EQ(repo_.AddNavbarItem({Bytes("x"), "", ""}).message(), "no such table: navbar");
  EXPECT_EQ(repo_.AddAdminTableEntry({"d", "l"}, "c").message(), "no such table: admin");
  EXPECT_EQ(repo_.GetAssets().err.message(), "no such table: assets");
  EXPECT_EQ(repo_.GetDropdownElements().err.message(), "no such table: menu");
  EXPECT_EQ(repo_.GetNavBarLinks().err.message(), "no such table: navbar");
  EXPECT_EQ(repo_.GetAdminTables().err.message(), "no such table: admin");
  // A missing table gives the statement's error and not ErrNotExists, so a broken database is not
  // taken for an absent asset. The removals below keep to the same rule.
  EXPECT_EQ(repo_.FindAsset("a").err.message(), "no such table: assets");
  EXPECT_EQ(repo_.RemoveMenuItem({"l", "t"}).message(), "no such table: menu");
  EXPECT_EQ(repo_.RemoveNavbarItem("l").message(), "no such table: navbar");
  EXPECT_EQ(repo_.RemoveAdminTableEntry({"d", "l"}, "c").message(), "no such table: admin");
}

}  // namespace
