// Records as flat values, and renders that reuse a section's child scope
// and the remembered output size of a block set.
#include "webpages/value.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "webpages/record_values.h"
#include "webpages/renderer.h"

namespace webpages {
namespace {

Value T(std::string s) { return Value::Text(std::move(s)); }

// The names and texts of an object's fields, as "name=text;" in the order
// ForEachField gives them.
std::string listing(const Value& v) {
  // ForEachField makes no call for a value that is not an object, so the result is then empty, as
  // it is for a record without fields.
  std::string out;
  v.ForEachField([&](std::string_view name, const Value& field) {
    out.append(name).append("=").append(field.text()).append(";");
  });
  return out;
}

// The same four fields in three orders must give the same record. Names are ordered by byte, so
// the lower-case a comes after Created.
TEST(ValueRecord, FindsEveryFieldWhateverTheOrderItWasGivenIn) {
  const std::vector<Value::RecordFields> orders = {
      {{"A", T("1")}, {"B", T("2")}, {"Created", T("3")}, {"a", T("4")}},
      {{"a", T("4")}, {"Created", T("3")}, {"B", T("2")}, {"A", T("1")}},
      {{"B", T("2")}, {"a", T("4")}, {"A", T("1")}, {"Created", T("3")}},
  };
  for (const Value::RecordFields& fields : orders) {
    const Value record = Value::Record(fields);
    EXPECT_EQ(record.kind(), Value::Kind::kObject);
    EXPECT_TRUE(record.truth());
    const std::pair<const char*, const char*> expected[] = {
        {"A", "1"}, {"B", "2"}, {"Created", "3"}, {"a", "4"}};
    for (const auto& [name, text] : expected) {
      const Value* v = record.Find(name);
      // Stops the test before a missing field is dereferenced below.
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(v->text(), text) << name;
    }
    // These names lie close to the present ones: C is a prefix of Created, Createdx extends it, AA
    // falls between A and B, and b sorts after the last field. A lookup that settled for the
    // nearest name or compared only a prefix would return a field here.
    for (const char* absent : {"", "C", "Createdx", "b", "AA"})
      EXPECT_EQ(record.Find(absent), nullptr) << absent;
    EXPECT_EQ(listing(record), "A=1;B=2;Created=3;a=4;");
  }
}

TEST(ValueRecord, ListsFieldsLikeAnObjectMadeFromFields) {
  const Value object = Value::Object({{"b", T("2")}, {"a", T("1")}});
  const Value record = Value::Record({{"b", T("2")}, {"a", T("1")}});
  EXPECT_EQ(listing(object), "a=1;b=2;");
  EXPECT_EQ(listing(record), listing(object));
  EXPECT_EQ(listing(Value::Record({})), "");
  EXPECT_EQ(listing(T("not an object")), "");
}

std::string render(Renderer& r, const Value& data) {
  auto html = r.Render("t", data);
  return html.ok() ? html.value : "ERROR: " + html.err.message();
}

// Name comes from the outer element and Title from the inner one. Leaf is a plain true, which adds
// no names, so Name inside it is still the outer element's. Item a thus gives a.1:a and a.2, and
// item b, with an empty inner list, leaves only its bar.
TEST(RendererScopes, NestedSectionsSeeTheirOwnElementOfEveryEnclosingList) {
  Renderer r;
  ASSERT_FALSE(r.RegisterText(
      "t",
      "{{!block t}}{{#Outer}}{{#Inner}}{{Name}}.{{Title}}{{#Leaf}}:{{Name}}{{/Leaf}} {{/Inner}}|{{/Outer}}{{!end}}"));
  auto item = [](std::string name, std::vector<Value> inner) {
    return Value::Object({{"Name", T(std::move(name))}, {"Inner", Value::List(std::move(inner))}});
  };
  auto inner = [](std::string title, bool leaf) {
    Value::Fields f{{"Title", T(std::move(title))}};
    // Leaf is left out, not set to false, so a scope that kept fields of the element before would
    // print the suffix on the wrong row.
    if (leaf) f.emplace("Leaf", Value::Bool(true));
    return Value::Object(std::move(f));
  };
  const Value data =
      Value::Object({{"Outer", Value::List({item("a", {inner("1", true), inner("2", false)}), item("b", {}),
                                            item("c", {inner("3", false), inner("4", true)})})}});
  EXPECT_EQ(render(r, data), "a.1:a a.2 ||c.3 c.4:c |");
}

TEST(RendererScopes, EachRenderOfABlockIsExactlyItsOwnOutput) {
  // One Renderer serves all the sizes, since what it remembers from one render must not show in
  // the next.
  Renderer r;
  ASSERT_FALSE(r.RegisterText("t", "{{!block t}}[{{#items}}{{Title}},{{/items}}]{{!end}}"));
  auto docs = [](std::size_t n, const std::string& title) {
    std::vector<helpers::Document> d(n);
    for (helpers::Document& doc : d) doc.Title = title;
    return ToValue(d);
  };
  // The output grows from 2 characters to 5502, that is 500 times 11 plus the brackets, and then
  // falls to 4 for one y. Leftover or cut-off text at either jump would break the comparison.
  const std::pair<std::size_t, std::string> sizes[] = {
      {0, "x"}, {500, "long title"}, {1, "y"}, {0, "z"}, {3, "w"}};
  for (const auto& [n, title] : sizes) {
    std::string expected = "[";
    for (std::size_t i = 0; i < n; ++i) expected += title + ",";
    expected += "]";
    EXPECT_EQ(render(r, docs(n, title)), expected) << n;
  }
}

}  // namespace
}  // namespace webpages
