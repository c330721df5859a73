/*
 * Checks the template renderer from outside, by registering small template texts and comparing the
 * whole rendered string with the expected one. Most tests go through RenderBlock, which wraps a
 * body in a block named t and passes it to RenderText, where a fresh Renderer registers and
 * renders it, so no template carries over from case to case. The data is either a Value tree built
 * by hand with Obj and T, or helper records turned into values by ToValue. Only the last test
 * keeps one Renderer across calls, because it looks at the state that failed registrations leave
 * behind.
 */
#include "webpages/renderer.h"

#include <string>

#include <gtest/gtest.h>

#include "webpages/record_values.h"

namespace webpages {
namespace {

// Registers `text` under `name` and renders it with `data`; a failure shows
// as the error text prefixed with "ERROR: ".
std::string RenderText(const std::string& name, const std::string& text, const Value& data) {
  Renderer r;
  // An Error tests true when it holds a failure, so Render below runs only on a text that was
  // accepted.
  if (helpers::Error err = r.RegisterText(name, text)) return "ERROR: " + err.message();
  auto html = r.Render(name, data);
  return html.ok() ? html.value : "ERROR: " + html.err.message();
}

// The block has to be called t because registration fails when the text defines no block of the
// registered name. The body {{V}} becomes {{!block t}}{{V}}{{!end}}.
std::string RenderBlock(const std::string& body, const Value& data) {
  return RenderText("t", "{{!block t}}" + body + "{{!end}}", data);
}

Value Obj(Value::Fields f) { return Value::Object(std::move(f)); }
Value T(std::string s) { return Value::Text(std::move(s)); }

// Plain {{V}} turns the characters that could end text, an attribute or a textarea into entities.
// A suffix picks another filter: x-url swaps javascript, data and vbscript addresses for #, x-css
// swaps a refused value for zNotSafe, and none prints the value unchanged. For x-url, the input /a
// b/é"><x gives %20 for the space, %C3%A9 for the two bytes of é and %22%3E%3C for the markup
// characters.
TEST(RendererEscaping, EveryContextResistsHostileValues) {
  struct Case {
    const char* markup;
    const char* value;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {"<p>{{V}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<p>{{V}}</p>", "Tom & 'Jerry'", "<p>Tom &amp; &#39;Jerry&#39;</p>"},
      {"<div title=\"{{V}}\"></div>", "\"><script>", "<div title=\"&quot;&gt;&lt;script&gt;\"></div>"},
      {"<button hx-get=\"/writing/{{V}}\"></button>", "x\" hx-on=\"alert(1)",
       "<button hx-get=\"/writing/x&quot; hx-on=&quot;alert(1)\"></button>"},
      {"<textarea>{{V}}</textarea>", "</textarea><script>", "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea>"},
      {"<textarea>{{V:p}}</textarea>", "# Head\n\n<b>x</b>", "<textarea># Head\n\n&lt;b&gt;x&lt;/b&gt;</textarea>"},
      {"<a href=\"{{V:x-url}}\">", "javascript:alert(1)", "<a href=\"#\">"},
      {"<a href=\"{{V:x-url}}\">", "JaVaScRiPt:alert(1)", "<a href=\"#\">"},
      {"<a href=\"{{V:x-url}}\">", "data:text/html,<script>alert(1)</script>", "<a href=\"#\">"},
      {"<a href=\"{{V:x-url}}\">", "vbscript:msgbox(1)", "<a href=\"#\">"},
      {"<a href=\"{{V:x-url}}\">", "mailto:me@example.com", "<a href=\"mailto:me@example.com\">"},
      {"<a href=\"{{V:x-url}}\">", "https://example.com/?a=1&b=2", "<a href=\"https://example.com/?a=1&amp;b=2\">"},
      {"<a href=\"{{V:x-url}}\">", "/a b/\xC3\xA9\"><x", "<a href=\"/a%20b/%C3%A9%22%3E%3Cx\">"},
      {"<img src=\"/api/v1/assets/{{V:x-url}}\">", "my icon.png", "<img src=\"/api/v1/assets/my%20icon.png\">"},
      {"<img src=\"{{V:x-url}}\">", "javascript:alert(1)", "<img src=\"#\">"},
      {"<p style=\"color: {{V:x-css}}\">", "red;background:url(x)", "<p style=\"color: zNotSafe\">"},
      {"<p style=\"color: {{V:x-css}}\">", "red", "<p style=\"color: red\">"},
      {"<p style=\"color: {{V:x-css}}\">", "green", "<p style=\"color: green\">"},
      {"<p style=\"background: {{V:x-css}}\">", "rgb(22, 22, 22)", "<p style=\"background: rgb(22, 22, 22)\">"},
      {"<p style=\"color: {{V:x-css}}\">", "\"><script>", "<p style=\"color: zNotSafe\">"},
      {"<div>{{V:none}}</div>", "<p><em>trusted</em></p>", "<div><p><em>trusted</em></p></div>"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The rows share this one assertion, so the markup and value are added to the message to tell
    // which input failed.
    EXPECT_EQ(RenderBlock(c.markup, Obj({{"V", T(c.value)}})), c.expected) << c.markup << " with " << c.value;
  }
}

// The data has no field named card, so the included block sees the scope of page and finds U and T
// there. Both filters must still act inside the include.
TEST(RendererEscaping, IncludedBlocksAreEscapedToo) {
  const std::string text =
      "{{!block page}}<main>{{>card}}</main>{{!end}}"
      "{{!block card}}<a href=\"{{U:x-url}}\">{{T}}</a>{{!end}}";
  EXPECT_EQ(RenderText("page", text, Obj({{"U", T("javascript:x")}, {"T", T("<b>")}})),
            "<main><a href=\"#\">&lt;b&gt;</a></main>");
}

// Building a value with Value::Html does not switch escaping off by itself; the none filter in the
// template does. The same Body is therefore escaped before the bar and raw after it.
TEST(RendererEscaping, TrustedHtmlIsEscapedUnlessMarkedNone) {
  Value data = Obj({{"Body", Value::Html("<em>x</em>")}});
  EXPECT_EQ(RenderBlock("{{Body}}|{{Body:none}}", data), "&lt;em&gt;x&lt;/em&gt;|<em>x</em>");
}

// Lookup starts at the innermost scope and moves outward. The first element has no Site and takes
// S from the root, while the second has its own, which hides the root's. After the section Title
// is outer again, and Missing, found in no scope, prints nothing.
TEST(RendererData, NamesResolveThroughTheScopeChain) {
  Value data = Obj({
      {"Site", T("S")},
      {"Title", T("outer")},
      {"Docs", Value::List({Obj({{"Title", T("a")}}), Obj({{"Title", T("b")}, {"Site", T("own")}})})},
  });
  EXPECT_EQ(RenderBlock("{{#Docs}}{{Title}}@{{Site}};{{/Docs}}{{Title}}|{{Missing}}|", data),
            "a@S;b@own;outer||");
}

// The template prints X through #K and the word not through #NOT_K, so each row shows which of the
// two opened. A list repeats the body with each element as scope, and an object opens once as the
// new scope. True and non-empty text open once but add no X, so the outer one shows. The NOT_ form
// needs no field of its own: it opens when K is false, empty or absent.
TEST(RendererData, SectionsFollowTheKindOfTheirValue) {
  struct Case {
    const char* name;
    Value value;
    const char* expected;
  };
  const Case cases[] = {
      {"list", Value::List({Obj({{"X", T("1")}}), Obj({{"X", T("2")}})}), "[1][2]|"},
      {"empty list", Value::List({}), "|not"},
      {"object", Obj({{"X", T("inner")}}), "[inner]|"},
      {"true", Value::Bool(true), "[outer]|"},
      {"false", Value::Bool(false), "|not"},
      {"text", T("yes"), "[outer]|"},
      {"empty text", T(""), "|not"},
      {"absent", Value(), "|not"},
      {"empty dict", Value::Dict({}), "|not"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, because the object made below takes the fields by move.
    Value::Fields fields{{"X", T("outer")}};
    // A null value marks the absent row: K is then left out of the object, not stored as a null
    // field.
    if (c.value.kind() != Value::Kind::kNull) fields.emplace("K", c.value);
    EXPECT_EQ(RenderBlock("{{#K}}[{{X}}]{{/K}}|{{#NOT_K}}not{{/NOT_K}}", Obj(std::move(fields))), c.expected)
        << c.name;
  }
}

// Each entry is a scope with the names key and value, and value is itself a list that a section
// can repeat. Upper case sorts before lower case, Z being 0x5A and b 0x62, so Zines comes first.
// The empty list under creative still prints its key.
TEST(RendererData, DictsRepeatInByteOrderOfTheirKeys) {
  helpers::TableData entry{"Posts", "/admin/posts/all"};
  std::map<std::string, std::vector<helpers::TableData>> tables{
      {"technical", {entry}}, {"blog", {entry, entry}}, {"creative", {}}, {"Zines", {entry}}};
  Value data = Obj({{"Tables", ToValue(tables)}});
  EXPECT_EQ(RenderBlock("{{#Tables}}{{key}}:{{#value}}<{{DisplayName}}>{{/value}};{{/Tables}}", data),
            "Zines:<Posts>;blog:<Posts><Posts>;creative:;technical:<Posts>;");
}

// A list passed as the root data has no field name, so templates reach it as items.
TEST(RendererData, ARootListIsItems) {
  std::vector<helpers::Document> docs(2);
  docs[0].Title = "first";
  docs[1].Title = "second";
  EXPECT_EQ(RenderBlock("<div>{{#items}}<p>{{Title}}</p>{{/items}}</div>", ToValue(docs)),
            "<div><p>first</p><p>second</p></div>");
  // An empty vector runs the section zero times and leaves the markup around it in place.
  EXPECT_EQ(RenderBlock("<div>{{#items}}<p>{{Title}}</p>{{/items}}</div>",
                        ToValue(std::vector<helpers::Document>{})),
            "<div></div>");
}

// A text element has no fields to look up, so the section offers the element itself under the name
// value.
TEST(RendererData, ListsOfTextPrintEachElementAsValue) {
  Value data = Obj({{"Topics", Value::List({T("technical"), T("blog")})}, {"DefaultTopic", T("blog")}});
  EXPECT_EQ(
      RenderBlock(
          "<option>{{DefaultTopic}}</option>{{#Topics}}<option value=\"{{value}}\">{{value}}</option>{{/Topics}}",
          data),
      "<option>blog</option><option value=\"technical\">technical</option>"
      "<option value=\"blog\">blog</option>");
}

// An include looks for a field with the block's name and uses it as scope; footer has none and
// stays in the current scope. The navigation object holds no Site, yet prints site, so the
// enclosing scope remains reachable from an include.
TEST(RendererData, IncludesTakeTheValueUnderTheirNameOrTheCurrentScope) {
  const std::string text =
      "{{!block home}}[{{>navigation}}][{{>default}}][{{>footer}}]{{!end}}"
      "{{!block navigation}}{{#headers}}{{Link}} {{/headers}}{{Site}}{{!end}}"
      "{{!block default}}{{Title}}{{!end}}"
      "{{!block footer}}{{Site}}{{!end}}";
  helpers::Document doc;
  doc.Title = "Hello";
  Value data = Obj({
      {"navigation",
       Obj({{"headers", ToValue(std::vector<helpers::NavBarItem>{{std::nullopt, "a.png", "https://a"},
                                                                 {std::nullopt, "b.png", "https://b"}})}})},
      {"default", ToValue(doc)},
      {"Site", T("site")},
  });
  EXPECT_EQ(RenderText("home", text, data), "[a.png b.png site][Hello][site]");
}

TEST(RendererData, RecordsShowTheirFieldNames) {
  // The record is filled by position, so these values depend on the order of the struct's fields.
  // Row is a number and prints as the text 7.
  helpers::Document doc{7, helpers::Identifier("id-1"), "Title", "2024", "Body", "blog", "Sample", "", ""};
  EXPECT_EQ(
      RenderBlock("{{Row}}|{{Ident}}|{{Title}}|{{Created}}|{{Body}}|{{Category}}|{{Sample}}", ToValue(doc)),
      "7|id-1|Title|2024|Body|blog|Sample");

  helpers::Image image;
  image.Ident = helpers::Identifier("img");
  image.Title = "T";
  image.Desc = "D";
  image.Location = "L";
  image.Created = "C";
  image.Data = "bytes";
  // Data was set to bytes above but has to print nothing, which keeps image content out of pages.
  EXPECT_EQ(RenderBlock("{{Ident}}|{{Title}}|{{Desc}}|{{Location}}|{{Created}}|{{Data}}", ToValue(image)),
            "img|T|D|L|C|");

  // Png holds a value here and must still print as empty, like the Data of an image.
  helpers::NavBarItem item{std::string("\x89PNG"), "icon.png", "https://x"};
  EXPECT_EQ(RenderBlock("{{Png}}|{{Link}}|{{Redirect}}", ToValue(item)), "|icon.png|https://x");
  EXPECT_EQ(RenderBlock("{{MenuLink}}|{{LinkText}}", ToValue(helpers::MenuLinkPair{"/blog", "Blog"})),
            "/blog|Blog");
  EXPECT_EQ(RenderBlock("{{DisplayName}}|{{Link}}", ToValue(helpers::TableData{"Posts", "/p"})), "Posts|/p");
}

TEST(RendererErrors, BadRegistrationsAndUnknownNamesFail) {
  // All the failing registrations use the name home on this one object, so the Render at the end
  // shows that none of them left a template behind.
  Renderer r;
  EXPECT_EQ(r.RegisterText("home", "{{!block other}}x{{!end}}").message(),
            "template home: the text defines no block 'home'");
  EXPECT_EQ(r.RegisterText("home", "{{!block home}}{{#open}}never closed{{!end}}").message(),
            "template home: block 'home' does not parse");
  // Includes are checked at registration, so a missing block is reported here and not during a
  // render.
  EXPECT_EQ(r.RegisterText("home", "{{!block home}}{{>nav}}{{!end}}").message(),
            "template home: block home includes unknown block 'nav'");
  // Only the part about opening the file is searched for, so the rest of the message may change
  // freely.
  EXPECT_TRUE(r.RegisterFile("home", "/nonexistent/home.html")
                  .message()
                  .find("open /nonexistent/home.html: no such file or directory") != std::string::npos);

  auto unknown = r.Render("home", Value());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.err.message(), "template home is not registered");
}

}  // namespace
}  // namespace webpages
