/*
 * Escapes text by copying runs of plain bytes whole and writing the entity from HtmlEntity in
 * place of each byte that has one.
 */
#include "helpers/base/html.h"

namespace helpers {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    const char* entity = HtmlEntity(*p);
    if (entity == nullptr) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    out += entity;
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace helpers
