/*
 * Renders Markdown to plain text by listening to the parser's events. MdToPlainText parses a
 * terminated copy and gives PlainTextRenderer the output string, to which its block, span and text
 * callbacks append. Spans are tracked with the output offset at which they began, so that
 * delimiters found to be literal can be put back once the span closes. Two depth counters mute the
 * text inside images and raw HTML blocks. If the parse fails, the partial output is dropped and
 * the input is returned.
 */
#include "helpers/markdown/markdown_plain.h"

#include <md4c.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "helpers/markdown/markdown_chars.h"
#include "helpers/markdown/markdown_ids.h"
#include "helpers/markdown/markdown_parse.h"
#include "helpers/markdown/markdown_span_source.h"

namespace helpers {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};

// The named entities that posts are likely to hold; others stay as written.
constexpr std::array<NamedEntity, 21> kNamedEntities{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&apos;", "'"},
    {"&nbsp;", "\xC2\xA0"},
    {"&copy;", "\xC2\xA9"},
    {"&reg;", "\xC2\xAE"},
    {"&trade;", "\xE2\x84\xA2"},
    {"&hellip;", "\xE2\x80\xA6"},
    {"&mdash;", "\xE2\x80\x94"},
    {"&ndash;", "\xE2\x80\x93"},
    {"&lsquo;", "\xE2\x80\x98"},
    {"&rsquo;", "\xE2\x80\x99"},
    {"&ldquo;", "\xE2\x80\x9C"},
    {"&rdquo;", "\xE2\x80\x9D"},
    {"&laquo;", "\xC2\xAB"},
    {"&raquo;", "\xC2\xBB"},
    {"&middot;", "\xC2\xB7"},
    {"&euro;", "\xE2\x82\xAC"},
    {"&deg;", "\xC2\xB0"},
}};

// "&#233;", "&#xE9;": the code point, or nothing when it is not one.
bool decodeNumericEntity(std::string_view entity, char32_t* code) {
  // The shortest form is "&#1;", four characters; "&#233;" leaves the digits "233" once "&#" and
  // ";" are cut off.
  if (entity.size() < 4 || entity[1] != '#' || entity.back() != ';') return false;
  std::string_view digits = entity.substr(2, entity.size() - 3);
  unsigned base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // Eight digits bound the value: hexadecimal FFFFFFFF still fits in 32 bits, so the loop below
  // cannot overflow.
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  for (const char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * base + d;
  }
  // Zero, surrogates and values past U+10FFFF are not characters; "&#xD800;" counts as decoded but
  // gives U+FFFD.
  const bool usable = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  *code = usable ? static_cast<char32_t>(value) : U'\uFFFD';
  return true;
}

void appendEntity(std::string& out, std::string_view entity) {
  char32_t code = 0;
  if (decodeNumericEntity(entity, &code)) {
    md::AppendUtf8(out, code);
    return;
  }
  for (const NamedEntity& named : kNamedEntities) {
    if (named.name == entity) {
      out += named.text;
      return;
    }
  }
  out += entity;
}

bool endsWithSpaceOrEmpty(const std::string& s) { return s.empty() || s.back() == ' ' || s.back() == '\n'; }

// One object serves one render, since its depths and offsets are not reset. The EventSink base is
// private, so callers can construct it and call Render but not feed it events.
class PlainTextRenderer : private md::EventSink {
 public:
  PlainTextRenderer(std::string_view source, std::string& out) : source_(source), out_(out), spans_(source) {}

  bool Render() { return md::Parse(source_, *this); }

 private:
  void endLine() {
    // Adds no second break, so a code block whose text already ends in one is not followed by an
    // empty line.
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void EnterBlock(MD_BLOCKTYPE type, const void*) override {
    switch (type) {
      case MD_BLOCK_HTML: ++html_depth_; break;
      case MD_BLOCK_H: heading_start_ = out_.size(); break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!endsWithSpaceOrEmpty(out_)) out_ += ' ';
        break;
      default: break;
    }
  }

  void LeaveBlock(MD_BLOCKTYPE type, const void*) override {
    while (!spans_.empty()) spans_.Leave();
    switch (type) {
      case MD_BLOCK_HTML: --html_depth_; return;
      case MD_BLOCK_H: closeHeading(); break;
      // A cell does not end the line; its row does, which keeps the cells of a row together.
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
      case MD_BLOCK_DOC: return;
      default: break;
    }
    endLine();
  }

  // The explicit id of a heading is syntax: "Title {#title}" reads "Title".
  void closeHeading() {
    const std::string_view heading(out_.data() + heading_start_, out_.size() - heading_start_);
    if (const std::optional<md::ExplicitId> id = md::FindExplicitId(heading)) {
      out_.resize(heading_start_ + id->text.size());
    }
  }

  void EnterSpan(MD_SPANTYPE type, const void*) override {
    if (image_depth_ > 0) {  // an image shows no text
      // Images can nest inside alt text; the count keeps the end of an inner one from ending the
      // outer one.
      if (type == MD_SPAN_IMG) ++image_depth_;
      return;
    }
    // Records where the span's text starts in the output, so that LeaveSpan can put an opening
    // delimiter back there.
    spans_.Enter(type, out_.size());
    if (type == MD_SPAN_IMG) image_depth_ = 1;
  }

  void LeaveSpan(MD_SPANTYPE type, const void*) override {
    if (image_depth_ > 0) {
      if (type != MD_SPAN_IMG || --image_depth_ > 0) return;
      spans_.Leave();
      return;
    }
    // md4c's events are not always balanced (see the HTML renderer).
    if (!spans_.IsOpen(type)) return;
    while (spans_.innermost().type != type) spans_.Leave();
    const md::SpanSourceTracker::Span span = spans_.Leave();
    bool literal = false;
    if (type == MD_SPAN_EM || type == MD_SPAN_STRONG) literal = spans_.IsIntraword(span);
    if (type == MD_SPAN_DEL) literal = span.mark_length == 1;
    if (literal && span.open != nullptr && span.tag_at <= out_.size()) {
      const std::string_view marks(span.open, span.mark_length);
      // Inner spans are already closed and outer ones start no later than here, so the insert
      // shifts no offset still in use. For "a ~b~" the output "a b" becomes "a ~b~".
      out_.insert(span.tag_at, marks);
      out_ += marks;
    }
  }

  void Text(MD_TEXTTYPE type, const char* text, std::size_t size) override {
    const std::string_view s(text, size);
    const bool escaped = type == MD_TEXT_NORMAL && spans_.IsEscapedChar(text, size);
    // The tracker is told of hidden text too; the return below mutes the output alone.
    spans_.Text(text, size, escaped);
    if (image_depth_ > 0 || html_depth_ > 0) return;
    switch (type) {
      case MD_TEXT_NORMAL:
      case MD_TEXT_CODE:
      case MD_TEXT_LATEXMATH: out_.append(s); break;
      case MD_TEXT_NULLCHAR: out_ += kReplacementChar; break;
      case MD_TEXT_BR: out_ += '\n'; break;
      case MD_TEXT_SOFTBR: out_ += ' '; break;
      case MD_TEXT_ENTITY: appendEntity(out_, s); break;
      case MD_TEXT_HTML: break;  // inline tags are markup, not text
    }
  }

  std::string_view source_;
  std::string& out_;
  md::SpanSourceTracker spans_;
  int image_depth_ = 0;
  int html_depth_ = 0;
  std::size_t heading_start_ = 0;
};

}  // namespace

std::string MdToPlainText(std::string_view markdown) {
  // md_parse takes its length as MD_SIZE, and the conversion would cut a longer one short, so such
  // a text comes back unconverted.
  if (markdown.size() > std::numeric_limits<MD_SIZE>::max()) return std::string(markdown);
  std::string text;
  text.reserve(markdown.size());
  // A copy keeps a NUL past the end, for md4c's read beyond a document that
  // ends inside an inline link (see MdToHTML).
  const std::string terminated(markdown);
  // The renderer keeps a view of terminated and a reference to text, so both must outlive it.
  PlainTextRenderer renderer(terminated, text);
  if (renderer.Render()) return text;
  return std::string(markdown);
}

}  // namespace helpers
