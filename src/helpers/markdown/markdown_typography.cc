/*
 * Turns prose into escaped HTML while swapping quotes, hyphens, dots, symbols and fractions for
 * their typographic forms. Write scans a piece once, copies plain runs whole and stops only at
 * bytes marked in a lookup table. What a quote or number becomes depends on the character to its
 * left, which leftAt takes from the text or, at the start of a piece, from left_. Write and the
 * Pass methods keep left_ current for the next piece, so they must be called in the order of the
 * output, with StartBlock before each block.
 */
#include "helpers/markdown/markdown_typography.h"

#include <array>

#include "helpers/base/ascii.h"
#include "helpers/base/html.h"
#include "helpers/markdown/markdown_chars.h"

namespace helpers::md {
namespace {

constexpr std::string_view kLeftDouble = "\xE2\x80\x9C";   // “
constexpr std::string_view kRightDouble = "\xE2\x80\x9D";  // ”
constexpr std::string_view kLeftSingle = "\xE2\x80\x98";   // ‘
constexpr std::string_view kRightSingle = "\xE2\x80\x99";  // ’
constexpr std::string_view kEnDash = "\xE2\x80\x93";
constexpr std::string_view kEmDash = "\xE2\x80\x94";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kCopyright = "\xC2\xA9";
constexpr std::string_view kRegistered = "\xC2\xAE";
constexpr std::string_view kTrademark = "\xE2\x84\xA2";

// Bytes that may start a replacement or need escaping; all others are
// copied in runs.
constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> special{};
  // Each byte listed here needs a branch in Write. One without a branch would land in the last
  // one, which expects a digit and might never move on.
  for (char c : std::string_view("&<>\"'-.(0123456789")) {
    special[static_cast<unsigned char>(c)] = true;
  }
  return special;
}

constexpr std::array<bool, 256> kSpecial = makeSpecial();

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether a fraction's denominator may end just before p: at a word
// boundary that does not continue the number (no further slash, no
// decimal point or thousands separator followed by a digit).
bool endsFraction(const char* p, const char* end) {
  // The end of the piece counts as a boundary. In "1/2." no digit follows the dot and the fraction
  // stands, while 1/2.5, 1/2,000 and 1/2nd are refused.
  if (p == end) return true;
  const auto c = static_cast<unsigned char>(*p);
  if (c == '/') return false;
  if ((c == '.' || c == ',') && p + 1 < end && IsAsciiDigit(p[1])) return false;
  int len = 0;
  return !IsWordChar(c < 0x80 ? c : DecodeAt(p, end, &len));
}

// The sign for "(c)", "(r)" or "(tm)" at p, with its source length.
std::string_view symbolAt(const char* p, const char* end, std::size_t* length) {
  // The length may be set without a match, as for (a); it means something only when the returned
  // sign is not empty.
  if (end - p >= 3 && p[2] == ')') {
    *length = 3;
    if (LowerAscii(p[1]) == 'c') return kCopyright;
    if (LowerAscii(p[1]) == 'r') return kRegistered;
  }
  if (end - p >= 4 && p[3] == ')' && LowerAscii(p[1]) == 't' && LowerAscii(p[2]) == 'm') {
    *length = 4;
    return kTrademark;
  }
  return {};
}

}  // namespace

void Typographer::StartBlock() {
  left_ = Left::kSpace;
  // The quote is remembered by address, and a later block may have other text at the same address.
  quote_at_ = nullptr;
}

// Sorts characters by their effect: after kSpace a quote may open and a fraction may start, after
// kPunct only a fraction may, after kWord and kJoint neither.
Typographer::Left Typographer::leftOfCodePoint(char32_t c) {
  switch (c) {
    case '(':
    case '[':
    case '{':
    case '<':
    case '-':
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x201C:  // dashes, opening quotes
      return Left::kSpace;
    case '/':
    case '.':
    // These join numbers: in 1/23/2005 the slash before 23 keeps 23/2005 from becoming a fraction.
    case ',': return Left::kJoint;
    default: break;
  }
  switch (ClassOf(c)) {
    case CharClass::kSpace: return Left::kSpace;
    case CharClass::kWord: return Left::kWord;
    case CharClass::kPunct: break;
  }
  return Left::kPunct;
}

Typographer::Left Typographer::leftAt(const char* begin, const char* p) const {
  if (p == begin) return left_;
  // A straight quote does not show whether it was written as opening or closing, so the choice
  // made is looked up. In "'a'" the double quote opened and counts as a space, which lets the
  // single quote after it open too.
  if (p - 1 == quote_at_) return quote_left_;
  const auto c = static_cast<unsigned char>(p[-1]);
  return leftOfCodePoint(c < 0x80 ? c : DecodeBefore(begin, p));
}

void Typographer::Write(std::string_view text, std::string& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  const char* run = begin;  // start of the bytes not yet copied
  while (p < end) {
    if (!kSpecial[static_cast<unsigned char>(*p)]) {
      ++p;
      continue;
    }
    // Everything before p goes out now. Each branch below must move p past what it has written,
    // since run restarts there.
    out.append(run, static_cast<std::size_t>(p - run));
    const char c = *p;
    // Double quotes become curly ones below, never &quot;.
    if (const char* entity = c == '"' ? nullptr : HtmlEntity(c)) {
      out += entity;
      ++p;
    } else if (c == '"' || c == '\'') {
      const Left left = leftAt(begin, p);
      // At the end of a piece nothing is seen to follow, so a quote just before an inline span can
      // still open.
      const bool space_follows = p + 1 < end && isAsciiSpace(p[1]);
      const bool digit_follows = p + 1 < end && IsAsciiDigit(p[1]);
      // An apostrophe after a word, or one eliding digits ('90s), closes.
      const bool opens = left == Left::kSpace && !space_follows && !(c == '\'' && digit_follows);
      if (c == '"') {
        out += opens ? kLeftDouble : kRightDouble;
      } else {
        out += opens ? kLeftSingle : kRightSingle;
      }
      quote_at_ = p;
      quote_left_ = opens ? Left::kSpace : Left::kPunct;
      ++p;
    } else if (c == '-') {
      const char* q = p;
      while (q < end && *q == '-') ++q;
      // The whole run is measured first, so four hyphens stay four instead of becoming an em dash
      // and a hyphen.
      if (q - p == 2) {
        out += kEnDash;
      } else if (q - p == 3) {
        out += kEmDash;
      } else {
        out.append(p, static_cast<std::size_t>(q - p));
      }
      p = q;
    } else if (c == '.') {
      if (end - p >= 3 && p[1] == '.' && p[2] == '.') {
        out += kEllipsis;
        p += 3;
      } else {
        out += '.';
        ++p;
      }
    } else if (c == '(') {
      std::size_t length = 1;
      const std::string_view symbol = symbolAt(p, end, &length);
      if (symbol.empty()) {
        out += '(';
        ++p;
      } else {
        out += symbol;
        p += length;
      }
    } else {  // a digit: the whole number, as a fraction when it is one
      const Left left = leftAt(begin, p);
      const char* q = p;
      while (q < end && IsAsciiDigit(*q)) ++q;
      // q ends the first number and r the second, if there is one. The test r > q + 1 demands a
      // digit after the slash: for 1/2, q is 1 and r is 3; for 1/ alone, r is only 2.
      const char* r = q;
      if ((left == Left::kSpace || left == Left::kPunct) && q < end && *q == '/') {
        r = q + 1;
        while (r < end && IsAsciiDigit(*r)) ++r;
      }
      if (r > q + 1 && endsFraction(r, end)) {
        out += "<sup>";
        out.append(p, static_cast<std::size_t>(q - p));
        out += "</sup>&frasl;<sub>";
        out.append(q + 1, static_cast<std::size_t>(r - q - 1));
        out += "</sub>";
        p = r;
      } else {
        // Only the first number is written; a slash and second number go through the loop again,
        // the number now with the slash to its left.
        out.append(p, static_cast<std::size_t>(q - p));
        p = q;
      }
    }
    run = p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  // For an empty piece this gives back left_ itself, so the context carries over unchanged.
  left_ = leftAt(begin, end);
}

void Typographer::Pass(std::string_view text) {
  if (text.empty()) return;
  const char* end = text.data() + text.size();
  const auto c = static_cast<unsigned char>(end[-1]);
  // Only the last character matters; it is decoded backwards because it may take several bytes.
  left_ = leftOfCodePoint(c < 0x80 ? c : DecodeBefore(text.data(), end));
}

void Typographer::PassBreak() { left_ = Left::kSpace; }

void Typographer::PassTag(std::string_view tag) {
  if (!tag.starts_with("</")) left_ = Left::kSpace;
}

void Typographer::PassEntity(std::string_view entity) {
  const bool spacing = entity == "&nbsp;" || entity == "&#160;" || entity == "&ensp;" || entity == "&emsp;" ||
                       entity == "&thinsp;" || entity == "&ndash;" || entity == "&mdash;";
  // Entities are matched by exact spelling, and after one that is not listed a quote closes.
  left_ = spacing ? Left::kSpace : Left::kWord;
}

}  // namespace helpers::md
