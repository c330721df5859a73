// PlainExcerpt: a post's stored excerpt as the reader reads it, on one line.
//
// The stored sample is the body's first characters plus " ..." when the
// body goes on, cut with no regard for Markdown, so the cut may fall inside
// a link's address or a code fence. The excerpt is therefore made from the
// body: the part that the sample covers, carried on to the end of the block
// the cut fell into (at most a few kilobytes further), turned into plain
// text (MdToPlainText), every run of white space made one space, then
// shortened to as many characters as the sample held, at a word boundary
// where one is near, with " ..." after it. A sample that is not a prefix
// of the body (a row written by another program) is converted as it is.
//
// The sample and its rule stay as the store makes them; this is for
// display only (listing cards, the feed's summaries, page descriptions).
// Pure function; thread-safe. Bytes that are not UTF-8 pass through.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

std::string PlainExcerpt(std::string_view body, std::string_view sample);

// Every run of white space (space, tab, line breaks, form feed) one space,
// none at either end.
std::string CollapseWhitespace(std::string_view text);

}  // namespace helpers
