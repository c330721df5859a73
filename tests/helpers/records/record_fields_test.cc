#include "helpers/records/record_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace helpers {
namespace {

// Each spelling names a field at most once, and columns fall inside the
// table, past the row number, each used once.
template <typename Record>
void ExpectConsistent(const char* record) {
  SCOPED_TRACE(record);
  std::set<std::string_view> json, form, value;
  std::set<int> columns;
  for (const Field<Record>& f : FieldTable<Record>::kFields) {
    if (!f.json.empty()) {
      EXPECT_TRUE(json.insert(f.json).second) << f.json;
    }
    if (!f.form.empty()) {
      EXPECT_TRUE(form.insert(f.form).second) << f.form;
    }
    if (!f.value.empty()) {
      EXPECT_TRUE(value.insert(f.value).second) << f.value;
    }
    if (f.column == kNoColumn) continue;
    EXPECT_GE(f.column, 0);
    EXPECT_LT(f.column, FieldTable<Record>::kColumns);
    EXPECT_TRUE(columns.insert(f.column).second) << f.column;
  }
}

TEST(FieldTables, NamesAndColumnsAreUnique) {
  ExpectConsistent<Document>("Document");
  ExpectConsistent<Image>("Image");
  ExpectConsistent<Asset>("Asset");
  ExpectConsistent<MenuLinkPair>("MenuLinkPair");
  ExpectConsistent<NavBarItem>("NavBarItem");
  ExpectConsistent<TableData>("TableData");
  ExpectConsistent<Credentials>("Credentials");
}

}  // namespace
}  // namespace helpers
