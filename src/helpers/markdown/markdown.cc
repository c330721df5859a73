#include "helpers/markdown/markdown.h"

#include <md4c.h>

#include <limits>

#include "helpers/base/html.h"
#include "helpers/markdown/markdown_ids.h"
#include "helpers/markdown/markdown_renderer.h"

namespace helpers {

std::string MdToHTML(std::string_view markdown, const PictureLookup& pictures) {
  std::string html;
  if (markdown.size() <= std::numeric_limits<MD_SIZE>::max()) {
    html.reserve(markdown.size() + markdown.size() / 4 + 64);
    // md4c 0.4.8 reads the byte just past the end of a document that ends
    // inside an inline link ("[a](x"), and a ')' there makes it report text
    // beyond the end. A std::string keeps a NUL past its end, so md4c parses
    // a copy: the stray read stays in bounds and finds no ')'.
    const std::string terminated(markdown);
    md::HeadingIdSet ids;
    md::PostPictures seen{pictures ? &pictures : nullptr};
    md::HtmlRenderer renderer(terminated, ids, html, 0, &seen);
    if (renderer.Render()) return html;
    html.clear();
  }
  // md4c could not finish (out of memory, or a body beyond its size
  // limit): show the text as it is rather than half a page.
  html += "<pre>";
  AppendHtmlEscaped(html, markdown);
  html += "</pre>\n";
  return html;
}

}  // namespace helpers
