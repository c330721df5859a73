// Text for XML documents (the feed, the sitemap), safe whatever it holds.
//
// &, <, >, " and ' become references, so the text may stand in element
// content and in either kind of quoted attribute. A carriage return becomes
// &#13; so that parsers keep it. What XML 1.0 cannot carry at all is
// replaced: C0 control characters other than tab, line feed and carriage
// return are dropped, and bytes that are not well-formed UTF-8, as well as
// U+FFFE and U+FFFF, become U+FFFD. The output is therefore always
// well-formed UTF-8 that every XML parser accepts.
//
// Pure functions; thread-safe. They append to a caller-owned string.
#pragma once

#include <string>
#include <string_view>

namespace webpages {

void AppendXmlText(std::string& out, std::string_view text);

}  // namespace webpages
