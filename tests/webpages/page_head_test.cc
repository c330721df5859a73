// The head of the built-in error page: which library stylesheets it loads,
// and in which order. (The home page's are checked on the served page.)
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace webpages {
namespace {

// The `attr` values of every `tag` element in `html`, in order.
std::vector<std::string> AttrsOf(const std::string& html, const std::string& tag, const std::string& attr) {
  std::vector<std::string> out;
  // The tag and attr texts go into the patterns unescaped, so they must be plain names. The word
  // boundary keeps "link" from matching a longer tag name, and an element ends at its first ">".
  const std::regex element("<" + tag + "\\b[^>]*>");
  const std::regex value("\\b" + attr + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element); it != std::sregex_iterator();
       ++it) {
    std::smatch m;
    // Must be a named string: m holds iterators into it, which would dangle if the search ran on a
    // temporary.
    const std::string found = it->str();
    // For <link href="a.css"> the first group is a.css. Elements without the attribute, or with
    // its value in single quotes, add nothing.
    if (std::regex_search(found, m, value)) out.push_back(m[1]);
  }
  return out;
}

// The one name serves as file name under html/, as template name and as the block to render.
// Errors come back as text starting with "ERROR: ", so they show up in the failed comparison; a
// file missing from the tree ends the process inside ReadToString.
std::string RenderBuiltIn(const std::string& name, const Value& data) {
  const std::unique_ptr<ContentSource> tree = NewEmbeddedSource();
  Renderer renderer;
  if (helpers::Error e = renderer.RegisterText(name, ReadToString(*tree, "html/" + name + ".html"))) {
    return "ERROR: " + e.message();
  }
  helpers::Result<std::string> html = renderer.Render(name, data);
  return html.ok() ? html.value : "ERROR: " + html.err.message();
}

TEST(PageHead, ErrorPageLoadsBootstrapThenMdb) {
  const std::string html =
      RenderBuiltIn("unhandled_error",
                    Value::Object({{"StatusCode", Value::Text("500")}, {"Reason", Value::Text("it broke")}}));
  const std::string head = html.substr(0, html.find("</head>"));
  const std::vector<std::string> sheets = AttrsOf(head, "link", "href");
  std::vector<std::string> styles;
  for (const std::string& href : sheets) {
    // rfind with position 0 is a prefix test. It keeps the stylesheets served from the cdn path
    // and drops other links.
    if (href.rfind("/api/v1/cdn/", 0) == 0) styles.push_back(href);
  }
  // The order is part of the check: with equal specificity, rules in the later stylesheet win over
  // Bootstrap's.
  EXPECT_EQ(styles, (std::vector<std::string>{"/api/v1/cdn/bootstrap.min.css", "/api/v1/cdn/mdb.min.css"}))
      << head;
  EXPECT_NE(head.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"),
            std::string::npos);
  EXPECT_NE(head.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);
  EXPECT_NE(html.find("STATUS: 500. UNHANDLED EXCEPTION RAISED: it broke"), std::string::npos) << html;
}

}  // namespace
}  // namespace webpages
