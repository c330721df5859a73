// The site's furniture: assets, the dropdown menu, the navigation bar and
// the admin panel's buttons.
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_repo_rows.h"

namespace helpers {

using store_rows::QueryFirst;
using store_rows::QueryRows;
using store_rows::QueryRowsOn;
using store_rows::RowsRead;
using store_rows::ToListing;

Listing<Asset> SQLiteRepo::GetAssets() {
  return ToListing(QueryRows(db_, &store_rows::ReadAsset, "SELECT * FROM assets"));
}

Result<Asset> SQLiteRepo::FindAsset(const std::string& part) {
  return QueryFirst(db_, &store_rows::ReadAsset,
                    "SELECT * FROM assets WHERE instr(name, ?) > 0 ORDER BY row LIMIT 1", part);
}

Listing<MenuLinkPair> SQLiteRepo::GetDropdownElements() {
  return ToListing(QueryRows(db_, &store_rows::ReadMenuLink, "SELECT * FROM menu"));
}

Listing<NavBarItem> SQLiteRepo::GetNavBarLinks() {
  return ToListing(QueryRows(db_, &store_rows::ReadNavBarItem, "SELECT * FROM navbar"));
}

// Both statements share one read transaction, so a page pays for taking
// and checking the database lock once rather than once per list.
Result<PageFrame> SQLiteRepo::GetPageFrame() {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db_.Acquire();
  if (!lease.ok()) return lease.err;
  SqlitePool::Lease& conn = *lease.value;
  if (Error e = conn.Begin()) return e;
  Result<PageFrame> frame;
  auto headers = QueryRowsOn(conn, &store_rows::ReadNavBarItem, "SELECT * FROM navbar");
  Error failed = std::move(headers.err);
  if (!failed) {
    auto menu = QueryRowsOn(conn, &store_rows::ReadMenuLink, "SELECT * FROM menu");
    failed = std::move(menu.err);
    frame.value.menu = std::move(menu.rows);
  }
  if (!failed) failed = conn.Commit();
  if (failed) {
    conn.Rollback();  // a failed rollback is undone by the lease
    return failed;
  }
  frame.value.headers = std::move(headers.rows);
  return frame;
}

Result<AdminPage> SQLiteRepo::GetAdminTables() {
  RowsRead<store_rows::FiledButton> read =
      QueryRows(db_, &store_rows::ReadFiledButton, "SELECT * FROM admin");
  Result<AdminPage> page;
  for (store_rows::FiledButton& filed : read.rows) {
    page.value.Tables[filed.category].push_back(std::move(filed.button));
  }
  page.err = std::move(read.err);  // the buttons read before a failure stay
  return page;
}

Error SQLiteRepo::AddAsset(const std::string& name, const Bytes& data) {
  return writeInTransaction("INSERT INTO assets(name, data) VALUES (?,?)", name, data);
}

Error SQLiteRepo::AddMenuItem(const MenuLinkPair& item) {
  return writeInTransaction("INSERT INTO menu(link, text) VALUES (?,?)", item.MenuLink,
                            item.LinkText);
}

Error SQLiteRepo::AddNavbarItem(const NavBarItem& item) {
  return writeInTransaction("INSERT INTO navbar(png, link, redirect) VALUES (?,?,?)", item.Png,
                            item.Link, item.Redirect);
}

Error SQLiteRepo::AddAdminTableEntry(const TableData& item, const std::string& category) {
  return writeInTransaction("INSERT INTO admin (display_name, link, category) VALUES (?,?,?)",
                            item.DisplayName, item.Link, category);
}

Error SQLiteRepo::RemoveMenuItem(const MenuLinkPair& item) {
  return removeInTransaction("DELETE FROM menu WHERE text=? AND (?='' OR link=?)", item.LinkText,
                             item.MenuLink, item.MenuLink);
}

Error SQLiteRepo::RemoveNavbarItem(const std::string& link) {
  return removeInTransaction("DELETE FROM navbar WHERE link=?", link);
}

Error SQLiteRepo::RemoveAdminTableEntry(const TableData& item, const std::string& category) {
  return removeInTransaction(
      "DELETE FROM admin WHERE category=? AND display_name=? AND (?='' OR link=?)", category,
      item.DisplayName, item.Link, item.Link);
}

}  // namespace helpers
