/*
 * Pins how JSON text becomes a record and how records are written back. Most cases go through one
 * table: a body is bound into a fresh record with BindJson, the record is written out with ToJson,
 * and the resulting string, or the error text, is compared. The later tests cover what that path
 * does not show: parse error offsets, the nesting limit, binding over a record that already holds
 * values, and ToJson on records built by hand. An Error that tests true means failure, so
 * ASSERT_FALSE around BindJson expects success.
 */
#include "helpers/json/record_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace helpers {
namespace {

// Binds `body` into a fresh record and writes the record back out, so one
// table can compare the bound fields of every record type. The writer itself
// is pinned by the ToJson tests below.
template <typename Record>
std::function<std::string(std::string_view)> rebind() {
  // The record type is fixed here and hidden behind the function's signature, which lets cases for
  // different records share one parameter type.
  return [](std::string_view body) {
    Record r;
    Error e = BindJson(body, r);
    // The prefix keeps a failure from being mistaken for a written record, which starts with a
    // brace.
    return e ? "error: " + e.message() : ToJson(r);
  };
}

struct BindCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its instantiation.
  const char* name;
  std::function<std::string(std::string_view)> bind;
  std::string body;
  std::string want;  // ToJson of the bound record, or "error: <message>"
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<BindCase>& info) { return info.param.name; }

class BindJsonCases : public testing::TestWithParam<BindCase> {};

TEST_P(BindJsonCases, Binds) { EXPECT_EQ(GetParam().bind(GetParam().body), GetParam().want); }

// Keys match without regard to case, but an exact spelling beats a folded one wherever it stands:
// LINK=/x and link=/y give /y in either order. With no exact key the last folded one wins, so
// Link=/x then LINK=/y also gives /y. The C++ member names are not keys: MenuLink binds nothing.
// Data tells absent or null, written as null, from present but empty, written as an empty string.
// The surrogate pair d83d de00 becomes one four-byte UTF-8 character, and Row takes both ends of
// the signed 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Keys, BindJsonCases,
    // clang-format off
    testing::Values(
        BindCase{"menu_exact_keys", rebind<MenuLinkPair>(), R"({"link":"/a","text":"A"})",
                 R"({"link":"/a","text":"A"})"},
        BindCase{"menu_key_case_ignored", rebind<MenuLinkPair>(), R"({"Link":"/a","TEXT":"A"})",
                 R"({"link":"/a","text":"A"})"},
        BindCase{"menu_field_names_are_not_keys", rebind<MenuLinkPair>(),
                 R"({"MenuLink":"/a","LinkText":"A"})", R"({"link":"","text":""})"},
        BindCase{"exact_match_wins_when_later", rebind<MenuLinkPair>(), R"({"LINK":"/x","link":"/y"})",
                 R"({"link":"/y","text":""})"},
        BindCase{"exact_match_wins_when_earlier", rebind<MenuLinkPair>(),
                 R"({"link":"/y","LINK":"/x"})", R"({"link":"/y","text":""})"},
        BindCase{"last_folded_match_wins", rebind<MenuLinkPair>(), R"({"Link":"/x","LINK":"/y"})",
                 R"({"link":"/y","text":""})"},
        BindCase{"unknown_keys_ignored", rebind<MenuLinkPair>(),
                 R"({"link":"/a","extra":[1,{"deep":true}],"text":"A","n":null})",
                 R"({"link":"/a","text":"A"})"},
        BindCase{"asset_capitalised_keys", rebind<Asset>(), R"({"Name":"i.png","Data":"AAE="})",
                 R"({"Name":"i.png","Data":"AAE="})"},
        BindCase{"asset_lower_case_keys", rebind<Asset>(), R"({"name":"i.png","data":"AAE="})",
                 R"({"Name":"i.png","Data":"AAE="})"},
        BindCase{"asset_without_data_stays_absent", rebind<Asset>(), R"({"Name":"i.png"})",
                 R"({"Name":"i.png","Data":null})"},
        BindCase{"asset_null_data_stays_absent", rebind<Asset>(), R"({"Name":"i.png","Data":null})",
                 R"({"Name":"i.png","Data":null})"},
        BindCase{"asset_empty_data_is_present", rebind<Asset>(), R"({"Data":""})",
                 R"({"Name":"","Data":""})"},
        BindCase{"navbar_item", rebind<NavBarItem>(),
                 R"({"png":"iVBORw==","link":"i.png","redirect":"https://example.org/"})",
                 R"({"png":"iVBORw==","link":"i.png","redirect":"https://example.org/"})"},
        BindCase{"credentials", rebind<Credentials>(), R"({"Username":"admin","PASSWORD":"pw"})",
                 R"({"username":"admin","password":"pw"})"},
        BindCase{"document_all_keys", rebind<Document>(),
                 R"({"Row":7,"id":"x-1","title":"T","created":"2024","body":"B","category":"blog","sample":"S","State":"draft","publish_at":"2030-01-01T00:00:00Z"})",
                 R"({"Row":7,"id":"x-1","title":"T","created":"2024","body":"B","category":"blog","sample":"S","state":"draft","publish_at":"2030-01-01T00:00:00Z"})"},
        BindCase{"document_row_extremes", rebind<Document>(), R"({"row":-9223372036854775808})",
                 R"({"Row":-9223372036854775808,"id":"","title":"","created":"","body":"","category":"","sample":"","state":"","publish_at":""})"},
        BindCase{"document_row_largest", rebind<Document>(), R"({"Row":9223372036854775807})",
                 R"({"Row":9223372036854775807,"id":"","title":"","created":"","body":"","category":"","sample":"","state":"","publish_at":""})"},
        BindCase{"text_escapes_and_utf8", rebind<MenuLinkPair>(),
                 R"({"text":"a\"b\\c\n\u00e9\ud83d\ude00 é"})",
                 "{\"link\":\"\",\"text\":\"a\\\"b\\\\c\\n\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9\"}"},
        BindCase{"surrounding_blanks", rebind<MenuLinkPair>(), " \n{\"link\":\"/a\"}\r\n\t",
                 R"({"link":"/a","text":""})"}),
    caseName);

// Table names come out sorted, b then a in the body giving a then b, while the rows of a table
// keep the order of their array. An absent member, a null and an empty object all end as no
// tables. Null is accepted further down as well: a null list becomes an empty list under its name,
// so y stays in the output, and a null row becomes a row with empty fields. The empty string is a
// valid table name.
INSTANTIATE_TEST_SUITE_P(
    Tables, BindJsonCases,
    testing::Values(
        BindCase{"two_members_keep_array_order", rebind<AdminPage>(),
                 R"({"tables":{"b":[{"display_name":"B2","link":"/b2"},{"display_name":"B1","link":"/b1"}],)"
                 R"("a":[{"display_name":"A1","link":"/a1"}]}})",
                 R"({"tables":{"a":[{"display_name":"A1","link":"/a1"}],)"
                 R"("b":[{"display_name":"B2","link":"/b2"},{"display_name":"B1","link":"/b1"}]}})"},
        BindCase{"row_keys_case_ignored", rebind<AdminPage>(),
                 R"({"Tables":{"x":[{"Display_Name":"D","LINK":"/l"}]}})",
                 R"({"tables":{"x":[{"display_name":"D","link":"/l"}]}})"},
        BindCase{"absent", rebind<AdminPage>(), R"({})", R"({"tables":{}})"},
        BindCase{"null", rebind<AdminPage>(), R"({"tables":null})", R"({"tables":{}})"},
        BindCase{"empty_object", rebind<AdminPage>(), R"({"tables":{}})", R"({"tables":{}})"},
        BindCase{"empty_and_null_lists", rebind<AdminPage>(), R"({"tables":{"x":[],"y":null}})",
                 R"({"tables":{"x":[],"y":[]}})"},
        BindCase{"null_row_is_an_empty_row", rebind<AdminPage>(), R"({"tables":{"x":[null]}})",
                 R"({"tables":{"x":[{"display_name":"","link":""}]}})"},
        BindCase{"empty_category_name", rebind<AdminPage>(),
                 R"({"tables":{"":[{"display_name":"D","link":"/l"}]}})",
                 R"({"tables":{"":[{"display_name":"D","link":"/l"}]}})"}),
    caseName);

// Messages use the record's own spelling of a key, so data in the body is reported as Data, and
// give nested values by path: in x:[{},1] the number is tables.x[1], counted from zero. Base64
// positions count from zero within the string value, not the body: the star in iVB* is at 3. AAE
// lacks the last character of its group of four, so its fault is at 3, the end of the text.
// 9223372036854775808 is one past the largest signed 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Errors, BindJsonCases,
    testing::Values(
        BindCase{"empty_body", rebind<MenuLinkPair>(), "", "error: EOF"},
        BindCase{"blank_body", rebind<AdminPage>(), " \r\n\t ", "error: EOF"},
        BindCase{"png_not_base64", rebind<NavBarItem>(), R"({"png":"iVB*"})",
                 R"(error: json: "png" is not valid Base64 at byte 3)"},
        BindCase{"data_not_base64", rebind<Asset>(), R"({"data":"AAE"})",
                 R"(error: json: "Data" is not valid Base64 at byte 3)"},
        BindCase{"bytes_not_a_string", rebind<Asset>(), R"({"Data":[1,2]})",
                 R"(error: json: "Data" must be a Base64 string, not array)"},
        BindCase{"title_number", rebind<Document>(), R"({"title":5})",
                 R"(error: json: "title" must be a string, not number)"},
        BindCase{"title_boolean", rebind<Document>(), R"({"title":true})",
                 R"(error: json: "title" must be a string, not boolean)"},
        BindCase{"text_object", rebind<MenuLinkPair>(), R"({"text":{}})",
                 R"(error: json: "text" must be a string, not object)"},
        BindCase{"row_string", rebind<Document>(), R"({"Row":"7"})",
                 R"(error: json: "Row" must be a number, not string)"},
        BindCase{"row_fraction", rebind<Document>(), R"({"Row":1.5})",
                 R"(error: json: "Row" must be a 64-bit integer, not 1.5)"},
        BindCase{"row_too_large", rebind<Document>(), R"({"Row":9223372036854775808})",
                 R"(error: json: "Row" must be a 64-bit integer, not 9223372036854775808)"},
        BindCase{"tables_array", rebind<AdminPage>(), R"({"tables":[]})",
                 R"(error: json: "tables" must be an object, not array)"},
        BindCase{"tables_list_object", rebind<AdminPage>(), R"({"tables":{"x":{}}})",
                 R"(error: json: "tables.x" must be an array, not object)"},
        BindCase{"tables_row_number", rebind<AdminPage>(), R"({"tables":{"x":[{},1]}})",
                 R"(error: json: "tables.x[1]" must be an object, not number)"},
        BindCase{"tables_row_member", rebind<AdminPage>(), R"({"tables":{"x":[{"link":2}]}})",
                 R"(error: json: "tables.x[0].link" must be a string, not number)"},
        BindCase{"top_level_array", rebind<MenuLinkPair>(), R"([{"link":"/a"}])",
                 "error: json: expected an object, not array"},
        BindCase{"top_level_string", rebind<Asset>(), R"("x")",
                 "error: json: expected an object, not string"},
        BindCase{"top_level_null", rebind<Credentials>(), "null",
                 "error: json: expected an object, not null"}),
    caseName);

// The parser's own messages are kept, but as one line of ours.
TEST(BindJsonSyntax, ReportsOneLineWithTheByteOffset) {
  struct Case {
    std::string body;
    std::string prefix;
  };
  // Offsets count from one: in {"link":tru} the brace that cuts the word short is the twelfth
  // byte. Input that ends too early is reported one past its end, byte 8 for the seven bytes of
  // {"link". The case with a raw line break pins no offset, only that one is announced.
  const Case cases[] = {
      {R"({"link":tru})", "json: syntax error at byte 12: "},
      {R"({"link":"/a"} x)", "json: syntax error at byte 15: "},  // trailing garbage
      {R"({} {})", "json: syntax error at byte 4: "},
      {R"({"link":"/a",})", "json: syntax error at byte 14: "},
      {"{\"link\":\"a\nb\"}", "json: syntax error at byte "},
      {"{\"link\":\"\xff\"}", "json: syntax error at byte 10: "},
      {R"({"link")", "json: syntax error at byte 8: "},
  };
  for (const Case& c : cases) {
    MenuLinkPair m;
    Error e = BindJson(c.body, m);
    ASSERT_TRUE(e) << c.body;
    // A match at position 0 means the message starts with the prefix; the size check after it
    // requires the parser's explanation to follow.
    EXPECT_EQ(e.message().rfind(c.prefix, 0), 0u) << e.message();
    EXPECT_GT(e.message().size(), c.prefix.size()) << e.message();
    // The parser's exception tag must not leak into the message, and a line break in the body must
    // not split it.
    EXPECT_EQ(e.message().find("json.exception"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find('\n'), std::string::npos) << e.message();
  }
}

// Puts inner inside the given number of arrays, so Nested(2, "1") is [[1]].
std::string Nested(int levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(BindJsonDepth, RefusesDeepNestingWithoutExhaustingTheStack) {
  // The record has no member x, so these cases also show that depth is counted inside values that
  // are otherwise ignored.
  MenuLinkPair m;
  // 63 arrays inside the top-level object: 64 levels, the most we take.
  EXPECT_FALSE(BindJson(R"({"x":)" + Nested(63, "") + R"(,"link":"/a"})", m));
  EXPECT_EQ(m.MenuLink, "/a");

  const std::string too_deep = "nested deeper than 64 levels";
  // The same body with one array more makes 65 levels with the outer object, the first depth that
  // is refused.
  Error e = BindJson(R"({"x":)" + Nested(64, "") + "}", m);
  EXPECT_NE(e.message().find(too_deep), std::string::npos) << e.message();
  // Far too deep and never closed: refused before the parser gets far.
  e = BindJson(std::string(1'000'000, '['), m);
  EXPECT_NE(e.message().find(too_deep), std::string::npos) << e.message();
  // Objects must count towards the limit as arrays do. These are never closed either, so getting
  // the depth message rather than a syntax error shows which check comes first.
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
  e = BindJson(objects, m);
  EXPECT_NE(e.message().find(too_deep), std::string::npos) << e.message();
}

TEST(BindJsonInto, AbsentAndNullMembersKeepEarlierValues) {
  MenuLinkPair m{"/old", "Old"};
  // For a member that already holds a value, null acts like a missing key: it does not clear the
  // text.
  ASSERT_FALSE(BindJson(R"({"link":null,"text":"New"})", m));
  EXPECT_EQ(m.MenuLink, "/old");
  EXPECT_EQ(m.LinkText, "New");

  NavBarItem n{std::string("\x01", 1), "i.png", "/r"};
  ASSERT_FALSE(BindJson(R"({"png":null,"redirect":"/s"})", n));
  // Null keeps earlier bytes too, although the same null leaves the member absent in a fresh
  // record.
  EXPECT_EQ(n.Png, std::string("\x01", 1));
  EXPECT_EQ(n.Link, "i.png");
  EXPECT_EQ(n.Redirect, "/s");
}

TEST(BindJsonInto, FailureLeavesTheRecordAsItWas) {
  MenuLinkPair m{"/old", "Old"};
  // The valid link comes before the bad text, so binding straight into m would leave /new behind.
  // The record has to change as a whole or not at all.
  ASSERT_TRUE(BindJson(R"({"link":"/new","text":5})", m));
  EXPECT_EQ(m.MenuLink, "/old");
  EXPECT_EQ(m.LinkText, "Old");

  AdminPage p;
  // The same rule for a map: the good table x, read before the bad y, must not be added, and the
  // table already there must not be dropped.
  p.Tables["kept"] = {TableData{"K", "/k"}};
  ASSERT_TRUE(BindJson(R"({"tables":{"x":[{"link":"/x"}],"y":5}})", p));
  ASSERT_EQ(p.Tables.size(), 1u);
  EXPECT_EQ(p.Tables.at("kept").at(0).Link, "/k");
}

TEST(ToJson, WritesMembersInDeclarationOrderUnderTheirKeys) {
  // The fields are filled by position, so a member added or moved in Document shifts these values;
  // the expected text shows which key each one lands under.
  EXPECT_EQ(ToJson(Document{3, Identifier("id-1"), "T", "C", "B", "blog", "S", "", ""}),
            R"({"Row":3,"id":"id-1","title":"T","created":"C","body":"B","category":"blog","sample":"S","state":"","publish_at":""})");
  // The bytes 00 01 are the six-bit groups 0, 0 and 4, the last filled up with zero bits, hence A,
  // A, E and one padding sign.
  EXPECT_EQ(ToJson(Asset{"a.png", std::string("\0\x01", 2)}), R"({"Name":"a.png","Data":"AAE="})");
  // Absent bytes are still written, as null, so the key is there in both cases.
  EXPECT_EQ(ToJson(Asset{"a.png", std::nullopt}), R"({"Name":"a.png","Data":null})");
  EXPECT_EQ(ToJson(NavBarItem{std::string("hi"), "i.png", "/r"}),
            R"({"png":"aGk=","link":"i.png","redirect":"/r"})");
  EXPECT_EQ(ToJson(NavBarItem{std::nullopt, "i.png", "/r"}), R"({"png":null,"link":"i.png","redirect":"/r"})");
  EXPECT_EQ(ToJson(MenuLinkPair{"/blog", "Blog"}), R"({"link":"/blog","text":"Blog"})");
  EXPECT_EQ(ToJson(TableData{"Posts", "/admin/posts/all"}),
            R"({"display_name":"Posts","link":"/admin/posts/all"})");
  EXPECT_EQ(ToJson(Credentials{"admin", "p\"w"}), R"({"username":"admin","password":"p\"w"})");
  EXPECT_EQ(ToJson(AdminPage{}), R"({"tables":{}})");
  AdminPage p;
  // B stands before A to show that rows are written in list order and not sorted.
  p.Tables["misc"] = {TableData{"B", "/b"}, TableData{"A", "/a"}};
  EXPECT_EQ(ToJson(p), R"({"tables":{"misc":[{"display_name":"B","link":"/b"},{"display_name":"A","link":"/a"}]}})");
}

TEST(ToJson, ReplacesInvalidUtf8InsteadOfFailing) {
  // The byte ff cannot occur in UTF-8; it is written as U+FFFD, the bytes ef bf bd, and the member
  // after it is unaffected.
  EXPECT_EQ(ToJson(MenuLinkPair{"\xff", "ok"}), "{\"link\":\"\xef\xbf\xbd\",\"text\":\"ok\"}");
}

TEST(RoundTrip, BindingWhatWasWrittenGivesTheSameRecord) {
  // Used only for a bytes member: Base64 carries all 256 values, whereas a text member would have
  // its invalid UTF-8 replaced.
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  // Holds what JSON must escape, quote, backslash and control characters, next to characters that
  // need no escape. It has to stay valid UTF-8, or the replacement of bad bytes would make the
  // comparisons below fail.
  const std::string tricky = "quote\" back\\ nl\n tab\t ctl\x01 \xc3\xa9 <&>";

  Document d{-42, Identifier("4b1c9a0e-3f2d-4c5b-8a7e-1d2c3b4a5f60"), tricky, "2024-01-02", "# Hi\n", "blog", "", "", ""};
  Document d2;
  ASSERT_FALSE(BindJson(ToJson(d), d2));
  EXPECT_EQ(d2.Row, d.Row);
  EXPECT_EQ(d2.Ident, d.Ident);
  EXPECT_EQ(d2.Title, d.Title);
  EXPECT_EQ(d2.Body, d.Body);
  // Comparing the written forms covers the fields not checked one by one above.
  EXPECT_EQ(ToJson(d2), ToJson(d));

  Asset a{tricky, every_byte};
  Asset a2;
  ASSERT_FALSE(BindJson(ToJson(a), a2));
  EXPECT_EQ(a2.Name, a.Name);
  EXPECT_EQ(a2.Data, a.Data);

  // Png is present but empty here, the value most easily confused with an absent one on the way
  // back.
  NavBarItem n{std::string(), "i.png", tricky};
  NavBarItem n2;
  ASSERT_FALSE(BindJson(ToJson(n), n2));
  // An absent optional never equals a string, so this fails if the empty value came back as null.
  EXPECT_EQ(n2.Png, std::string());
  EXPECT_EQ(n2.Redirect, tricky);

  AdminPage p;
  p.Tables["b"] = {TableData{"2", "/2"}, TableData{"1", "/1"}};
  // A name full of escapes shows that keys are escaped and read back like values, and its empty
  // list must not make the table vanish.
  p.Tables[tricky] = {};
  AdminPage p2;
  ASSERT_FALSE(BindJson(ToJson(p), p2));
  ASSERT_EQ(p2.Tables.size(), 2u);
  EXPECT_EQ(p2.Tables.at("b").at(0).DisplayName, "2");
  EXPECT_EQ(p2.Tables.at("b").at(1).DisplayName, "1");
  EXPECT_TRUE(p2.Tables.at(tricky).empty());

  Credentials c{tricky, "pw"};
  Credentials c2;
  ASSERT_FALSE(BindJson(ToJson(c), c2));
  EXPECT_EQ(c2.Username, tricky);
}

TEST(ErrorObjectJson, CompactSortedAndSafeInsideHtml) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::string want;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{"Error", "EOF"}}, R"({"Error":"EOF"})"},
      {{{"b", "1"}, {"a", "2"}, {"B", "3"}}, R"({"B":"3","a":"2","b":"1"})"},
      {{{"Error", "<script>alert(1)&</script>"}},
       R"({"Error":"\u003cscript\u003ealert(1)\u0026\u003c/script\u003e"})"},
      {{{"<k>", "v"}}, R"({"\u003ck\u003e":"v"})"},
      {{{"Error", "caf\xc3\xa9 \xe2\x9c\x93"}}, "{\"Error\":\"caf\xc3\xa9 \xe2\x9c\x93\"}"},
      {{{"Error", "a\"b\\c\nd\x01"}}, R"({"Error":"a\"b\\c\nd\u0001"})"},
      {{{"Error", "bad \xff byte"}}, "{\"Error\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorObjectJson(c.fields), c.want);
}

}  // namespace
}  // namespace helpers

// clang-format on
