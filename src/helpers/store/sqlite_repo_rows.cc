/*
 * Turns the row a statement stands on into a typed record. The exported readers are thin instances
 * of one template, which checks the row's width and then walks the record's field table, where the
 * C++ type of the member picks the column accessor. Columns are read by position, so a field table
 * and the column order of its query must agree.
 */
#include "helpers/store/sqlite_repo_rows.h"

#include <type_traits>
#include <variant>

#include "helpers/records/record_fields.h"

namespace helpers::store_rows {
namespace {

// Compares the width only: a row with the right number of columns in another order passes.
Error CheckColumns(const Statement& row, int expected) {
  const int got = row.ColumnCount();
  if (got == expected) return {};
  return Error::Msg("expected " + std::to_string(expected) + " columns in the row, got " +
                    std::to_string(got));
}

// Fills a record from the columns its field table names.
template <typename Record>
Result<Record> ReadFields(const Statement& row) {
  if (Error e = CheckColumns(row, FieldTable<Record>::kColumns)) return e;
  Record out;
  for (const Field<Record>& field : FieldTable<Record>::kFields) {
    // Such a field keeps the value it got when `out` was constructed.
    if (field.column == kNoColumn) continue;
    std::visit(
        [&](auto member) {
          auto& target = out.*member;
          using T = std::remove_reference_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) {
            target = row.Text(field.column);
          } else if constexpr (std::is_same_v<T, Identifier>) {
            target = Identifier(row.Text(field.column));
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            target = row.Int64(field.column);
          } else {
            // Any member type not named above lands here, so it must be assignable from what Blob
            // returns.
            target = row.Blob(field.column);
          }
        },
        field.member);
  }
  return out;
}

}  // namespace

Result<Document> ReadDocument(const Statement& row) { return ReadFields<Document>(row); }
Result<Image> ReadImage(const Statement& row) { return ReadFields<Image>(row); }
Result<Asset> ReadAsset(const Statement& row) { return ReadFields<Asset>(row); }
Result<MenuLinkPair> ReadMenuLink(const Statement& row) { return ReadFields<MenuLinkPair>(row); }
Result<NavBarItem> ReadNavBarItem(const Statement& row) { return ReadFields<NavBarItem>(row); }

// admin: the button's fields, and the category in the last column.
Result<FiledButton> ReadFiledButton(const Statement& row) {
  Result<TableData> button = ReadFields<TableData>(row);
  if (!button.ok()) return button.err;
  return FiledButton{row.Text(FieldTable<TableData>::kColumns - 1), std::move(button.value)};
}

}  // namespace helpers::store_rows
