// The site's furniture: assets, the dropdown menu, the navigation bar and
// the admin panel's buttons.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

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

namespace {

constexpr std::string_view kFirstAssetContaining =
    "SELECT * FROM assets WHERE instr(name, ?) > 0 ORDER BY row LIMIT 1";

// The first column of the query's one row as a number: 0 for NULL or no row.
template <typename... Args>
Result<std::int64_t> QueryNumber(SqlitePool::Lease& conn, std::string_view sql, const Args&... args) {
  Result<SqlitePool::Statement> stmt = conn.Prepare(sql);
  if (!stmt.ok()) return stmt.err;
  if (Error e = stmt.value.BindAll(args...)) return e;
  Result<bool> row = stmt.value.Step();
  if (!row.ok()) return row.err;
  return row.value ? stmt.value.Int64(0) : 0;
}

Result<std::shared_ptr<const AssetNames::Snapshot>> ReadAssetNames(SqlitePool::Lease& conn,
                                                                   std::int64_t max_row) {
  auto snapshot = std::make_shared<AssetNames::Snapshot>();
  snapshot->max_row = max_row;
  snapshot->read_at = std::chrono::steady_clock::now();
  Result<SqlitePool::Statement> stmt = conn.Prepare("SELECT row, name FROM assets ORDER BY row");
  if (!stmt.ok()) return stmt.err;
  for (;;) {
    Result<bool> row = stmt.value.Step();
    if (!row.ok()) return row.err;
    if (!row.value) break;
    snapshot->names.emplace_back(stmt.value.Int64(0), stmt.value.Text(1));
  }
  return std::shared_ptr<const AssetNames::Snapshot>(std::move(snapshot));
}

// Reads the asset of the statement's one row, or gives ErrNotExists.
Result<Asset> StepToAsset(Result<SqlitePool::Statement>& stmt) {
  if (!stmt.ok()) return stmt.err;
  Result<bool> found = stmt.value.Step();
  if (!found.ok()) return found.err;
  if (!found.value) return ErrNotExists;
  return store_rows::ReadAsset(stmt.value);
}

}  // namespace

// The names in memory pick the row; SQLite confirms it with the same test
// as the plain query and reads that one row. A byte match is found
// wherever SQLite's instr() finds one, so when the remembered names are
// current the first confirmed row is the answer. A row that SQLite does not
// confirm (a name changed elsewhere) sends the lookup to the plain query.
Result<Asset> SQLiteRepo::FindAsset(const std::string& part) {
  Result<std::unique_ptr<SqlitePool::Lease>> lease = db_.Acquire();
  if (!lease.ok()) return lease.err;
  SqlitePool::Lease& conn = *lease.value;
  if (Error e = conn.Begin()) return e;  // one read transaction: one consistent view
  auto found = [&]() -> Result<Asset> {
    Result<std::int64_t> max_row = QueryNumber(conn, "SELECT max(row) FROM assets");
    if (!max_row.ok()) return max_row.err;
    std::shared_ptr<const AssetNames::Snapshot> names =
        asset_names_.Current(std::chrono::steady_clock::now());
    if (names == nullptr || names->max_row != max_row.value) {
      const std::uint64_t generation = asset_names_.Generation();
      Result<std::shared_ptr<const AssetNames::Snapshot>> read = ReadAssetNames(conn, max_row.value);
      if (!read.ok()) return read.err;
      names = std::move(read.value);
      asset_names_.Store(names, generation);
    }
    std::optional<std::int64_t> row = AssetNames::FirstRowContaining(*names, part);
    if (!row) return ErrNotExists;
    Result<SqlitePool::Statement> one =
        conn.Prepare("SELECT * FROM assets WHERE row = ? AND instr(name, ?) > 0");
    if (one.ok()) {
      if (Error e = one.value.BindAll(*row, part)) return e;
    }
    Result<Asset> asset = StepToAsset(one);
    if (asset.err != ErrNotExists) return asset;
    asset_names_.Invalidate();
    Result<SqlitePool::Statement> scan = conn.Prepare(kFirstAssetContaining);
    if (scan.ok()) {
      if (Error e = scan.value.BindAll(part)) return e;
    }
    return StepToAsset(scan);
  }();
  if (Error e = conn.Commit(); e && found.ok()) found = e;
  return found;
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
  Result<PageFrame> frame;
  Error failed = lease.value->InTransaction([&](SqlitePool::Lease& conn) {
    auto headers = QueryRowsOn(conn, &store_rows::ReadNavBarItem, "SELECT * FROM navbar");
    if (headers.err) return std::move(headers.err);
    auto menu = QueryRowsOn(conn, &store_rows::ReadMenuLink, "SELECT * FROM menu");
    if (menu.err) return std::move(menu.err);
    frame.value.headers = std::move(headers.rows);
    frame.value.menu = std::move(menu.rows);
    return Error();
  });
  if (failed) return failed;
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
  Error err = writeInTransaction("INSERT INTO assets(name, data) VALUES (?,?)", name, data);
  asset_names_.Invalidate();  // after the commit: a reader that raced it drops its names
  return err;
}

Error SQLiteRepo::AddMenuItem(const MenuLinkPair& item) {
  return writeInTransaction("INSERT INTO menu(link, text) VALUES (?,?)", item.MenuLink, item.LinkText);
}

Error SQLiteRepo::AddNavbarItem(const NavBarItem& item) {
  return writeInTransaction("INSERT INTO navbar(png, link, redirect) VALUES (?,?,?)", item.Png, item.Link,
                            item.Redirect);
}

Error SQLiteRepo::AddAdminTableEntry(const TableData& item, const std::string& category) {
  return writeInTransaction("INSERT INTO admin (display_name, link, category) VALUES (?,?,?)",
                            item.DisplayName, item.Link, category);
}

Error SQLiteRepo::RemoveMenuItem(const MenuLinkPair& item) {
  return removeInTransaction(
      "DELETE FROM menu WHERE rowid = (SELECT rowid FROM menu WHERE text=? AND (?='' OR link=?) LIMIT 1)",
      item.LinkText, item.MenuLink, item.MenuLink);
}

Error SQLiteRepo::RemoveNavbarItem(const std::string& link) {
  return removeInTransaction(
      "DELETE FROM navbar WHERE rowid = (SELECT rowid FROM navbar WHERE link=? LIMIT 1)", link);
}

Error SQLiteRepo::RemoveAdminTableEntry(const TableData& item, const std::string& category) {
  return removeInTransaction(
      "DELETE FROM admin WHERE rowid = (SELECT rowid FROM admin WHERE category=? AND display_name=? AND "
      "(?='' OR link=?) LIMIT 1)",
      category, item.DisplayName, item.Link, item.Link);
}

}  // namespace helpers
