/*
 * Renders a post to HTML from md4c's events. Render runs the parser, whose callbacks append to
 * out_ while the span tracker, the typographer and the heading and paragraph records follow along.
 * Some choices can be made only at the end of a construct, so offsets are kept and earlier output
 * is rewritten: a heading gets its start tag, rejected emphasis turns back into its delimiters,
 * and a paragraph may become a definition list or lose its tail to an ordered list. Such a tail is
 * parsed by a nested HtmlRenderer that shares the ids, the output and the pictures.
 */
#include "helpers/markdown/markdown_renderer.h"

#include <optional>

#include "helpers/base/html.h"
#include "helpers/base/text.h"
#include "helpers/markdown/markdown_html.h"

namespace helpers::md {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
constexpr unsigned kTabWidth = 4;

// Nested renderers for ordered lists inside paragraphs go no deeper.
constexpr int kMaxNesting = 8;

}  // namespace

// Nested renderers get the same ids and out, so heading ids stay unique across them; pictures may
// be null, which turns the picture lookup off.
HtmlRenderer::HtmlRenderer(std::string_view source, HeadingIdSet& ids, std::string& out, int nesting,
                           PostPictures* pictures)
    : source_(source), ids_(ids), out_(out), spans_(source), nesting_(nesting), pictures_(pictures) {}

// A nested renderer's failure does not stop this parse, so it is kept in failed_ and reported
// here.
bool HtmlRenderer::Render() { return Parse(source_, *this) && !failed_; }

// --- blocks ------------------------------------------------------------------

void HtmlRenderer::EnterBlock(MD_BLOCKTYPE type, const void* detail) {
  closeDanglingSpans();
  typographer_.StartBlock();
  switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_HTML: break;
    case MD_BLOCK_QUOTE: openQuote(); break;
    case MD_BLOCK_UL: openList("<ul>\n"); break;
    case MD_BLOCK_OL: openOrderedList(*static_cast<const MD_BLOCK_OL_DETAIL*>(detail)); break;
    case MD_BLOCK_LI: out_ += "<li>"; break;
    case MD_BLOCK_HR: out_ += "<hr>\n"; break;
    case MD_BLOCK_H: openHeading(*static_cast<const MD_BLOCK_H_DETAIL*>(detail)); break;
    case MD_BLOCK_CODE: openCodeBlock(*static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)); break;
    case MD_BLOCK_P: openParagraph(); break;
    case MD_BLOCK_TABLE: out_ += "<table>\n"; break;
    case MD_BLOCK_THEAD: out_ += "<thead>\n"; break;
    case MD_BLOCK_TBODY: out_ += "<tbody>\n"; break;
    case MD_BLOCK_TR: out_ += "<tr>\n"; break;
    case MD_BLOCK_TH: openCell("<th", *static_cast<const MD_BLOCK_TD_DETAIL*>(detail)); break;
    case MD_BLOCK_TD: openCell("<td", *static_cast<const MD_BLOCK_TD_DETAIL*>(detail)); break;
  }
}

void HtmlRenderer::LeaveBlock(MD_BLOCKTYPE type, const void*) {
  closeDanglingSpans();
  switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_HTML:
    case MD_BLOCK_HR: break;
    case MD_BLOCK_QUOTE: closeQuote(); break;
    case MD_BLOCK_UL: closeList("</ul>\n"); break;
    case MD_BLOCK_OL: closeList("</ol>\n"); break;
    case MD_BLOCK_LI: out_ += "</li>\n"; break;
    case MD_BLOCK_H: closeHeading(); break;
    case MD_BLOCK_CODE: closeCodeBlock(); break;
    case MD_BLOCK_P: closeParagraph(); break;
    case MD_BLOCK_TABLE: out_ += "</table>\n"; break;
    case MD_BLOCK_THEAD: out_ += "</thead>\n"; break;
    case MD_BLOCK_TBODY: out_ += "</tbody>\n"; break;
    case MD_BLOCK_TR: out_ += "</tr>\n"; break;
    case MD_BLOCK_TH: out_ += "</th>\n"; break;
    case MD_BLOCK_TD: out_ += "</td>\n"; break;
  }
  typographer_.StartBlock();
}

void HtmlRenderer::openQuote() {
  // noteLineBreak reads this depth: in a quote the source lines carry '>' marks, so a stretch of
  // them cannot be parsed again as a list.
  ++quote_depth_;
  out_ += "<blockquote>\n";
}

void HtmlRenderer::closeQuote() {
  --quote_depth_;
  out_ += "</blockquote>\n";
}

void HtmlRenderer::openList(std::string_view tag) {
  // startsOrderedItem reads this depth, as an indent of four or more is normal inside a list item.
  ++list_depth_;
  out_ += tag;
}

void HtmlRenderer::openOrderedList(const MD_BLOCK_OL_DETAIL& list) {
  if (list.start == 1) {
    openList("<ol>\n");
  } else {
    openList("<ol start=\"" + std::to_string(list.start) + "\">\n");
  }
}

void HtmlRenderer::closeList(std::string_view tag) {
  --list_depth_;
  out_ += tag;
}

void HtmlRenderer::openHeading(const MD_BLOCK_H_DETAIL& heading) {
  heading_.open = true;
  heading_.level = heading.level;
  // The start tag needs the id, which may stand at the heading's very end, so no tag is written
  // yet; closeHeading inserts it at this offset.
  heading_.start = out_.size();
  heading_.plain.clear();
  heading_.last_is_prose = false;
}

void HtmlRenderer::openCodeBlock(const MD_BLOCK_CODE_DETAIL& code) {
  out_ += "<pre><code";
  if (code.lang.size > 0) {
    out_ += " class=\"language-";
    appendAttribute(code.lang, false);
    out_ += '"';
  }
  out_ += '>';
  in_code_block_ = true;
  // The column is kept between calls of writeCode, so a line that comes in several pieces still
  // gets its tabs right.
  code_column_ = 0;
}

void HtmlRenderer::closeCodeBlock() {
  in_code_block_ = false;
  out_ += "</code></pre>\n";
}

void HtmlRenderer::openCell(std::string_view tag, const MD_BLOCK_TD_DETAIL& cell) {
  out_ += tag;
  switch (cell.align) {
    case MD_ALIGN_LEFT: out_ += " style=\"text-align: left\""; break;
    case MD_ALIGN_CENTER: out_ += " style=\"text-align: center\""; break;
    case MD_ALIGN_RIGHT: out_ += " style=\"text-align: right\""; break;
    case MD_ALIGN_DEFAULT: break;
  }
  out_ += '>';
}

void HtmlRenderer::openParagraph() {
  Paragraph& p = paragraph_;
  p.open = true;
  p.rendered.start = out_.size();
  p.rendered.lines.clear();
  // True when nothing was written since the last definition list ended, so this paragraph can
  // continue that list.
  p.rendered.joins_list = list_end_ == out_.size();
  p.lines_usable = true;
  p.check_line = false;
  p.list_at = std::string::npos;
  p.list_source = nullptr;
  p.source_end = nullptr;
  out_ += "<p>";
}

void HtmlRenderer::closeParagraph() {
  Paragraph& p = paragraph_;
  p.open = false;
  std::string_view list_source;
  if (p.list_at != std::string::npos) {
    // Everything from the list's first line to the end of the paragraph's
    // last line is rendered again, as a document of its own.
    const char* end = source_.data() + source_.size();
    // source_end is where the last text from the source ended; going on to the end of the line
    // takes in what follows it, such as the closing '*' of "2. *b*".
    const char* stop = p.source_end != nullptr ? p.source_end : p.list_source;
    while (stop < end && *stop != '\n') ++stop;
    list_source = std::string_view(p.list_source, static_cast<std::size_t>(stop - p.list_source));
    // Drops the list's text and the newline before it: for "a", then "2. b", the output "<p>a"
    // remains. The line starts noted after that point go too, as they lie past the end of the
    // output.
    out_.resize(p.list_at);
    while (!p.rendered.lines.empty() && p.rendered.lines.back() > p.list_at) {
      p.rendered.lines.pop_back();
    }
  }
  if (p.lines_usable && RewriteAsDefinitionList(out_, p.rendered)) {
    list_end_ = out_.size();
  } else {
    out_ += "</p>\n";
  }
  if (!list_source.empty()) {
    // Comes after the paragraph is closed, so that the list follows it in out_. The level passed
    // on is what noteLineBreak holds against kMaxNesting.
    HtmlRenderer nested(list_source, ids_, out_, nesting_ + 1, pictures_);
    if (!nested.Render()) failed_ = true;
  }
}

void HtmlRenderer::noteLineBreak() {
  Paragraph& p = paragraph_;
  if (!spans_.empty()) {  // a span crosses the line: its lines cannot be split
    p.lines_usable = false;
    return;
  }
  // The offset of the newline that writeSoftBreak has just written, so that write must come first.
  p.break_at = out_.size() - 1;
  p.rendered.lines.push_back(out_.size());
  // Once a list is found no further line is tested, since the first item takes everything up to
  // the end of the paragraph with it.
  p.check_line = p.list_at == std::string::npos && quote_depth_ == 0 && nesting_ < kMaxNesting;
}

void HtmlRenderer::noteLineStart(MD_TEXTTYPE type, const char* text) {
  paragraph_.check_line = false;
  // In CommonMark an ordered list may interrupt a paragraph only when it starts with 1, so an item
  // such as "2. b" arrives here as paragraph text. It must lie in the source, because
  // startsOrderedItem reads on both sides of it.
  if (type == MD_TEXT_NORMAL && spans_.Contains(text, 1) && startsOrderedItem(text)) {
    paragraph_.list_at = paragraph_.break_at;
    paragraph_.list_source = text;
  }
}

// Whether the source line that text starts is an ordered list item: up to
// nine digits, '.' or ')', white space and some content.
bool HtmlRenderer::startsOrderedItem(const char* text) const {
  const char* begin = source_.data();
  const char* end = begin + source_.size();
  unsigned indent = 0;
  const char* line = text;
  // Walks back over the indent, which is not part of the text, to make sure that nothing but
  // blanks stands before it on its line.
  while (line > begin && IsBlank(line[-1])) {
    --line;
    indent += line[0] == '\t' ? kTabWidth : 1;
  }
  if (line > begin && line[-1] != '\n') return false;
  if (list_depth_ == 0 && indent >= kTabWidth) return false;  // that is paragraph text
  const char* p = text;
  while (p < end && IsAsciiDigit(*p)) ++p;
  // "12) x" passes; a number of ten digits fails here, and "2024.5" at the next test, as no blank
  // follows its dot.
  if (p == text || p - text > 9 || p == end || (*p != '.' && *p != ')')) return false;
  ++p;
  if (p == end || !IsBlank(*p)) return false;
  while (p < end && IsBlank(*p)) ++p;
  return p < end && *p != '\n' && *p != '\r';
}

void HtmlRenderer::closeHeading() {
  Heading& h = heading_;
  h.open = false;
  std::string id;
  std::optional<ExplicitId> explicit_id;
  // last_is_prose still holds only if the heading's last event was prose outside any span, so an
  // {#id} inside code or a link stays as text.
  if (h.last_is_prose) explicit_id = FindExplicitId(h.last);
  if (explicit_id) {
    // Write the last piece of prose again, without the {#id}.
    out_.resize(h.last_out);
    // The typographer has already seen the marker, so its state from before this piece is restored
    // for the second writing.
    typographer_ = h.last_typographer;
    typographer_.Write(explicit_id->text, out_);
    id = ids_.Claim(std::string(explicit_id->id));
  } else {
    // Explicit ids and slugs share one set, so either kind gets a suffix when it repeats an
    // earlier id.
    id = ids_.Claim(HeadingSlug(h.plain));
  }
  const char level = static_cast<char>('0' + h.level);
  std::string open = "<h";
  open += level;
  open += " id=\"";
  AppendHtmlEscaped(open, id);
  open += "\">";
  out_.insert(h.start, open);
  out_ += "</h";
  out_ += level;
  out_ += ">\n";
}

// --- spans -------------------------------------------------------------------

void HtmlRenderer::EnterSpan(MD_SPANTYPE type, const void* detail) {
  heading_.last_is_prose = false;
  paragraph_.check_line = false;
  if (image_depth_ > 0) {  // the alt attribute takes text only
    if (type == MD_SPAN_IMG) ++image_depth_;
    return;
  }
  switch (type) {
    case MD_SPAN_EM: openSpan(type, "<em>"); break;
    case MD_SPAN_STRONG: openSpan(type, "<strong>"); break;
    case MD_SPAN_DEL: openSpan(type, "<del>"); break;
    case MD_SPAN_CODE: openSpan(type, "<code>"); break;
    case MD_SPAN_LATEXMATH: openSpan(type, "<span class=\"math inline\">\\("); break;
    case MD_SPAN_LATEXMATH_DISPLAY: openSpan(type, "<span class=\"math display\">\\["); break;
    case MD_SPAN_A: openLink(*static_cast<const MD_SPAN_A_DETAIL*>(detail)); break;
    case MD_SPAN_IMG: openImage(*static_cast<const MD_SPAN_IMG_DETAIL*>(detail)); break;
    default: openSpan(type, ""); break;  // kinds whose flags are off; kept on the stack to stay balanced
  }
}

void HtmlRenderer::LeaveSpan(MD_SPANTYPE type, const void* detail) {
  heading_.last_is_prose = false;
  // Inside an image the end of another span is dropped, as EnterSpan did not open it; the image
  // that brings the depth back to zero closes the tag.
  if (image_depth_ > 0) {
    if (type == MD_SPAN_IMG && --image_depth_ == 0)
      closeImage(*static_cast<const MD_SPAN_IMG_DETAIL*>(detail));
    return;
  }
  // md4c's events are not always balanced: a leave may come for a span it
  // never entered, or after inner spans it never left.
  if (!spans_.IsOpen(type)) return;
  while (spans_.innermost().type != type) out_ += closingTag(spans_.Leave().type);
  const SpanSourceTracker::Span span = spans_.Leave();
  switch (type) {
    case MD_SPAN_EM: closeDelimited(span, "<em>", "</em>", spans_.IsIntraword(span)); break;
    case MD_SPAN_STRONG: closeDelimited(span, "<strong>", "</strong>", spans_.IsIntraword(span)); break;
    case MD_SPAN_DEL: closeDelimited(span, "<del>", "</del>", span.mark_length == 1); break;
    default: out_ += closingTag(type); break;
  }
}

void HtmlRenderer::openSpan(MD_SPANTYPE type, std::string_view tag) {
  spans_.Enter(type, out_.size());
  out_ += tag;
}

void HtmlRenderer::openLink(const MD_SPAN_A_DETAIL& link) {
  const std::string_view href(link.href.text, link.href.size);
  spans_.Enter(MD_SPAN_A, out_.size(), href);
  out_ += "<a href=\"";
  appendAttribute(link.href, true);
  out_ += '"';
  if (link.title.size > 0) {
    out_ += " title=\"";
    appendAttribute(link.title, false);
    out_ += '"';
  }
  if (!IsRelativeUrl(href)) out_ += " target=\"_blank\"";
  out_ += '>';
}

// An image's start tag up to its alt text. Only an address written as
// plain text (no entities) is looked up.
void HtmlRenderer::openImage(const MD_SPAN_IMG_DETAIL& image) {
  spans_.Enter(MD_SPAN_IMG, out_.size());
  image_depth_ = 1;
  const MD_ATTRIBUTE& src = image.src;
  std::optional<SizedPicture> sized;
  // A single piece is one whose second offset equals the size: "a.png" has offsets 0 and 5. A
  // missing lookup or an address in several pieces takes the plain form below.
  if (pictures_ != nullptr && pictures_->lookup != nullptr && src.size > 0 &&
      src.substr_types[0] == MD_TEXT_NORMAL && src.substr_offsets[1] == src.size) {
    sized = (*pictures_->lookup)(std::string_view(src.text, src.size));
  }
  out_ += "<img src=\"";
  if (!sized) {
    appendAttribute(src, true);
    out_ += "\" alt=\"";
    return;
  }
  AppendEncodedUrl(out_, sized->src);
  out_ += "\" srcset=\"";
  for (std::size_t i = 0; i < sized->candidates.size(); ++i) {
    if (i > 0) out_ += ", ";
    AppendEncodedUrl(out_, sized->candidates[i].url);
    out_ += ' ' + std::to_string(sized->candidates[i].width) + 'w';
  }
  out_ += "\" sizes=\"";
  out_ += kPostPictureSizes;
  out_ += "\" width=\"" + std::to_string(sized->width) + "\" height=\"" + std::to_string(sized->height) + '"';
  // The first sized picture loads at once, later ones as they come near the window. The count
  // lives in pictures_, so nested renderers carry it on.
  if (pictures_->written++ > 0) out_ += " loading=\"lazy\"";
  // The alt value stays open for writeImageText to fill; closeImage ends it, or closingTag when
  // the image is left dangling.
  out_ += " decoding=\"async\" alt=\"";
}

void HtmlRenderer::closeImage(const MD_SPAN_IMG_DETAIL& image) {
  spans_.Leave();
  out_ += '"';
  if (image.title.size > 0) {
    out_ += " title=\"";
    appendAttribute(image.title, false);
    out_ += '"';
  }
  out_ += '>';
}

std::string_view HtmlRenderer::closingTag(MD_SPANTYPE type) {
  switch (type) {
    case MD_SPAN_EM: return "</em>";
    case MD_SPAN_STRONG: return "</strong>";
    case MD_SPAN_DEL: return "</del>";
    case MD_SPAN_CODE: return "</code>";
    case MD_SPAN_LATEXMATH: return "\\)</span>";
    case MD_SPAN_LATEXMATH_DISPLAY: return "\\]</span>";
    case MD_SPAN_A: return "</a>";
    case MD_SPAN_IMG: return "\">";
    default: return {};
  }
}

// md4c can leave a span open, as when a bare www address swallows its
// closing delimiter (**a www.e.com** b); no span outlives its block, so
// close whatever is still open there.
void HtmlRenderer::closeDanglingSpans() {
  while (!spans_.empty()) out_ += closingTag(spans_.Leave().type);
  // Otherwise the next block's text would go to writeImageText and its spans would be dropped.
  image_depth_ = 0;
}

// Closes an emphasis or strike-through span, or, when it is one we do not
// accept, turns both its tags back into the delimiters that were written.
void HtmlRenderer::closeDelimited(const SpanSourceTracker::Span& span, std::string_view open_tag,
                                  std::string_view close_tag, bool literal) {
  // Without a known opening delimiter there is nothing to write back, so such a span keeps its
  // tags.
  if (!literal || span.open == nullptr) {
    out_ += close_tag;
    return;
  }
  const std::string_view marks(span.open, span.mark_length);
  // The tag still stands at tag_at, since rewrites of inner spans happen after it. In "a*b*c" the
  // output "a<em>b" becomes "a*b", then "a*b*". The paragraph's line starts stay right, as none is
  // noted while a span is open.
  out_.replace(span.tag_at, open_tag.size(), marks);
  out_ += marks;
}

// --- text --------------------------------------------------------------------

void HtmlRenderer::Text(MD_TEXTTYPE type, const char* text, std::size_t size) {
  const std::string_view s(text, size);
  const bool escaped = type == MD_TEXT_NORMAL && spans_.IsEscapedChar(text, size);
  noteText(type, text, size, escaped);
  if (image_depth_ > 0) {
    writeImageText(type, s);
    return;
  }
  switch (type) {
    case MD_TEXT_NORMAL: writeNormal(s, escaped); break;
    case MD_TEXT_NULLCHAR: out_ += kReplacementChar; break;
    case MD_TEXT_BR: writeBreak("<br>\n"); break;
    case MD_TEXT_SOFTBR: writeSoftBreak(); break;
    case MD_TEXT_ENTITY: writeEntity(s); break;
    case MD_TEXT_CODE: writeCodeText(s); break;
    case MD_TEXT_HTML: writeTag(s); break;
    case MD_TEXT_LATEXMATH: writeEscaped(s); break;
  }
}

// What every piece of text tells the paragraph, the heading and the span
// tracker, before it is written.
void HtmlRenderer::noteText(MD_TEXTTYPE type, const char* text, std::size_t size, bool escaped) {
  // Cleared for every piece and set again by writeProse, so Text must call noteText before it
  // writes.
  heading_.last_is_prose = false;
  if (paragraph_.check_line) noteLineStart(type, text);
  spans_.Text(text, size, escaped);
  // Text that md4c supplies from outside the source, as it does for line breaks, must not move the
  // end.
  if (paragraph_.open && spans_.Contains(text, size)) paragraph_.source_end = text + size;
  // Entities and raw tags do not reach the slug, but an image's alt text does, as noteText runs
  // before Text looks at image_depth_.
  const bool plain_text = type == MD_TEXT_NORMAL || type == MD_TEXT_CODE || type == MD_TEXT_LATEXMATH;
  if (heading_.open && plain_text) heading_.plain.append(text, size);
}

void HtmlRenderer::writeNormal(std::string_view text, bool escaped) {
  if (escaped) {
    writeEscaped(text);
  } else {
    writeProse(text);
  }
}

void HtmlRenderer::writeProse(std::string_view s) {
  if (!spans_.empty() && spans_.innermost().autolink) {  // an address: no typography
    writeEscaped(s);
    return;
  }
  if (heading_.open && spans_.empty()) {
    heading_.last_is_prose = true;
    heading_.last = s;
    heading_.last_out = out_.size();
    heading_.last_typographer = typographer_;
  }
  typographer_.Write(s, out_);
}

// Text that typography leaves alone, escaped.
void HtmlRenderer::writeEscaped(std::string_view text) {
  AppendHtmlEscaped(out_, text);
  typographer_.Pass(text);
}

void HtmlRenderer::writeBreak(std::string_view tag) {
  out_ += tag;
  typographer_.PassBreak();
  // A heading can run over several lines; the space keeps "one" and "two" from becoming "onetwo"
  // in the slug.
  if (heading_.open) heading_.plain += ' ';
}

void HtmlRenderer::writeSoftBreak() {
  writeBreak("\n");
  if (paragraph_.open) noteLineBreak();
}

void HtmlRenderer::writeEntity(std::string_view entity) {
  // Already valid HTML: escaping would turn "&amp;" into "&amp;amp;".
  out_.append(entity);
  typographer_.PassEntity(entity);
}

void HtmlRenderer::writeTag(std::string_view tag) {
  out_.append(tag);
  typographer_.PassTag(tag);
}

void HtmlRenderer::writeCodeText(std::string_view code) {
  if (in_code_block_) {
    writeCode(code);
  } else {
    writeEscaped(code);
  }
}

// Code block text, escaped, with tabs expanded to the next multiple of four
// columns.
void HtmlRenderer::writeCode(std::string_view code) {
  const char* p = code.data();
  const char* const end = p + code.size();
  // Start of the text not yet copied. Ordinary characters and newlines gather here and go out in
  // one append at a tab, an escaped character or the end.
  const char* run = p;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '\n') {
      code_column_ = 0;
      continue;
    }
    if (c == '\t') {
      out_.append(run, static_cast<std::size_t>(p - run));
      // At column 2 this gives 2 spaces, at column 4 a full 4.
      const unsigned spaces = kTabWidth - code_column_ % kTabWidth;
      out_.append(spaces, ' ');
      code_column_ += spaces;
      run = p + 1;
      continue;
    }
    const char* entity = HtmlEntity(c);
    if (entity == nullptr) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte letter takes one
      // column.
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++code_column_;
      continue;
    }
    out_.append(run, static_cast<std::size_t>(p - run));
    out_ += entity;
    ++code_column_;
    run = p + 1;
  }
  out_.append(run, static_cast<std::size_t>(end - run));
}

void HtmlRenderer::writeImageText(MD_TEXTTYPE type, std::string_view text) {
  switch (type) {
    case MD_TEXT_NULLCHAR: out_ += kReplacementChar; break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: out_ += ' '; break;
    case MD_TEXT_ENTITY: out_.append(text); break;
    default: AppendHtmlEscaped(out_, text); break;
  }
}

void HtmlRenderer::appendAttribute(const MD_ATTRIBUTE& attribute, bool is_url) {
  if (attribute.size == 0) return;
  // Offset i + 1 ends piece i, and the offset after the last piece equals size, which ends the
  // loop. "a&amp;b" has offsets 0, 1, 6 and 7 and is written as three pieces.
  for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const MD_OFFSET from = attribute.substr_offsets[i];
    const std::string_view piece(attribute.text + from, attribute.substr_offsets[i + 1] - from);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_NULLCHAR: out_ += is_url ? std::string_view("%EF%BF%BD") : kReplacementChar; break;
      case MD_TEXT_ENTITY: out_.append(piece); break;
      default:
        if (is_url) {
          AppendEncodedUrl(out_, piece);
        } else {
          AppendHtmlEscaped(out_, piece);
        }
        break;
    }
  }
}

}  // namespace helpers::md
