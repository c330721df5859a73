// MdToPlainText: what a reader reads of a Markdown text, without its syntax.
//
// Parsed by md4c with the flags of MdToHTML, so both agree on what is
// syntax. Headings, emphasis, strike-through and code marks go; a link
// leaves its text; images, raw HTML and explicit heading ids {#id} leave
// nothing; code keeps its text; table cells are joined by spaces; entities
// such as &amp; and &#233; are decoded. Emphasis written inside a word and
// single-tilde strike-through stay literal, as on the post page. Every
// block ends with a line break; a soft break becomes a space, a hard one a
// line break.
//
// The result is plain text, not HTML: whoever prints it escapes it. Bytes
// that are not valid UTF-8 pass through. Holds no state between calls;
// safe from many threads at once. Cannot fail: when md4c gives up (only on
// exhausted memory) the text comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

std::string MdToPlainText(std::string_view markdown);

}  // namespace helpers
