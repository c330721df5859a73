#include "helpers/store/sqlite_repo_rows.h"

namespace helpers::store_rows {
namespace {

Error CheckColumns(const Statement& row, int expected) {
  const int got = row.ColumnCount();
  if (got == expected) return {};
  return Error::Msg("expected " + std::to_string(expected) + " columns in the row, got " +
                    std::to_string(got));
}

}  // namespace

// posts: row, id, title, created, body, category, sample
Result<Document> ReadDocument(const Statement& row) {
  if (Error e = CheckColumns(row, 7)) return e;
  Document doc;
  doc.Row = row.Int64(0);
  doc.Ident = Identifier(row.Text(1));
  doc.Title = row.Text(2);
  doc.Created = row.Text(3);
  doc.Body = row.Text(4);
  doc.Category = row.Text(5);
  doc.Sample = row.Text(6);
  return doc;
}

// images: row, id, title, location, desc, created
Result<Image> ReadImage(const Statement& row) {
  if (Error e = CheckColumns(row, 6)) return e;
  Image image;
  image.Ident = Identifier(row.Text(1));
  image.Title = row.Text(2);
  image.Location = row.Text(3);
  image.Desc = row.Text(4);
  image.Created = row.Text(5);
  return image;
}

// assets: row, name, data
Result<Asset> ReadAsset(const Statement& row) {
  if (Error e = CheckColumns(row, 3)) return e;
  return Asset{row.Text(1), row.Blob(2)};
}

// menu: row, link, text
Result<MenuLinkPair> ReadMenuLink(const Statement& row) {
  if (Error e = CheckColumns(row, 3)) return e;
  return MenuLinkPair{row.Text(1), row.Text(2)};
}

// navbar: row, png, link, redirect (redirect may be NULL: empty text)
Result<NavBarItem> ReadNavBarItem(const Statement& row) {
  if (Error e = CheckColumns(row, 4)) return e;
  return NavBarItem{row.Blob(1), row.Text(2), row.Text(3)};
}

// admin: row, display_name, link, category
Result<FiledButton> ReadFiledButton(const Statement& row) {
  if (Error e = CheckColumns(row, 4)) return e;
  return FiledButton{row.Text(3), TableData{row.Text(1), row.Text(2)}};
}

}  // namespace helpers::store_rows
