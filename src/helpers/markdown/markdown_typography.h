// Typographer: writes prose as HTML with typographic punctuation.
//
//   "x" 'x'        curly quotes “x” ‘x’; apostrophes (don't, '90s) become ’
//   -- ---         en dash, em dash (other runs of hyphens stay as typed)
//   ...            ellipsis
//   (c) (r) (tm)   ©, ®, ™ in any letter case
//   1/2            <sup>1</sup>&frasl;<sub>2</sub> when the number, slash and
//                  number stand alone; 1/23/2005 stays as typed
//
// Quotes and fractions look at the character before them, which may sit in
// an earlier piece of the same block: the renderer reports what it wrote in
// between (code, math, tags) so the context stays right. Call StartBlock at
// every block boundary. A plain value; one per render, not shared.
#pragma once

#include <string>
#include <string_view>

namespace helpers::md {

class Typographer {
 public:
  void StartBlock();

  // Appends text with typography, escaped for HTML.
  void Write(std::string_view text, std::string& out);

  // Text that went out as it is (code, math, an escaped character): it
  // sets the context for the next quote without being changed itself.
  void Pass(std::string_view text);

  // A line break, or an inline tag: what follows starts fresh, as after a
  // space. A closing tag keeps the context of the text it closes.
  void PassBreak();
  void PassTag(std::string_view tag);

  // An entity such as &eacute; counts as a letter; &nbsp; and the dash
  // entities count as a space.
  void PassEntity(std::string_view entity);

 private:
  // What stands left of the current character, as far as quotes and
  // fractions care.
  enum class Left { kSpace, kWord, kJoint, kPunct };

  Left leftAt(const char* begin, const char* p) const;
  static Left leftOfCodePoint(char32_t c);

  Left left_ = Left::kSpace;        // left of the next piece of text
  const char* quote_at_ = nullptr;  // the last quote written ...
  Left quote_left_ = Left::kSpace;  // ... and what it counts as
};

}  // namespace helpers::md
