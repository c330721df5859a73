#include "helpers/markdown/markdown_renderer.h"

#include <optional>

#include "helpers/base/html.h"
#include "helpers/base/text.h"
#include "helpers/markdown/markdown_flags.h"
#include "helpers/markdown/markdown_html.h"

namespace helpers::md {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
constexpr unsigned kTabWidth = 4;

// Nested renderers for ordered lists inside paragraphs go no deeper.
constexpr int kMaxNesting = 8;

// Runs one event, turning an exception into md4c's "stop parsing".
template <typename Step>
int Guard(bool& failed, Step step) {
  try {
    step();
    return 0;
  } catch (...) {
    failed = true;
    return 1;
  }
}

}  // namespace

HtmlRenderer::HtmlRenderer(std::string_view source, HeadingIdSet& ids, std::string& out, int nesting)
    : source_(source), ids_(ids), out_(out), spans_(source), nesting_(nesting) {}

bool HtmlRenderer::Render() {
  MD_PARSER parser{};
  parser.flags = kParserFlags;
  parser.enter_block = &OnEnterBlock;
  parser.leave_block = &OnLeaveBlock;
  parser.enter_span = &OnEnterSpan;
  parser.leave_span = &OnLeaveSpan;
  parser.text = &OnText;
  const int rc = md_parse(source_.data(), static_cast<MD_SIZE>(source_.size()), &parser, this);
  return rc == 0 && !failed_;
}

int HtmlRenderer::OnEnterBlock(MD_BLOCKTYPE type, void* detail, void* self) {
  auto& r = *static_cast<HtmlRenderer*>(self);
  return Guard(r.failed_, [&] { r.EnterBlock(type, detail); });
}

int HtmlRenderer::OnLeaveBlock(MD_BLOCKTYPE type, void*, void* self) {
  auto& r = *static_cast<HtmlRenderer*>(self);
  return Guard(r.failed_, [&] { r.LeaveBlock(type); });
}

int HtmlRenderer::OnEnterSpan(MD_SPANTYPE type, void* detail, void* self) {
  auto& r = *static_cast<HtmlRenderer*>(self);
  return Guard(r.failed_, [&] { r.EnterSpan(type, detail); });
}

int HtmlRenderer::OnLeaveSpan(MD_SPANTYPE type, void* detail, void* self) {
  auto& r = *static_cast<HtmlRenderer*>(self);
  return Guard(r.failed_, [&] { r.LeaveSpan(type, detail); });
}

int HtmlRenderer::OnText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
  auto& r = *static_cast<HtmlRenderer*>(self);
  return Guard(r.failed_, [&] { r.Text(type, text, size); });
}

// --- blocks ------------------------------------------------------------------

void HtmlRenderer::EnterBlock(MD_BLOCKTYPE type, const void* detail) {
  CloseDanglingSpans();
  typographer_.StartBlock();
  switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_HTML: break;
    case MD_BLOCK_QUOTE:
      ++quote_depth_;
      out_ += "<blockquote>\n";
      break;
    case MD_BLOCK_UL:
      ++list_depth_;
      out_ += "<ul>\n";
      break;
    case MD_BLOCK_OL: {
      ++list_depth_;
      const unsigned start = static_cast<const MD_BLOCK_OL_DETAIL*>(detail)->start;
      if (start == 1) {
        out_ += "<ol>\n";
      } else {
        out_ += "<ol start=\"";
        out_ += std::to_string(start);
        out_ += "\">\n";
      }
      break;
    }
    case MD_BLOCK_LI: out_ += "<li>"; break;
    case MD_BLOCK_HR: out_ += "<hr>\n"; break;
    case MD_BLOCK_H:
      heading_.open = true;
      heading_.level = static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level;
      heading_.start = out_.size();
      heading_.plain.clear();
      heading_.last_is_prose = false;
      break;
    case MD_BLOCK_CODE: {
      const auto& lang = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)->lang;
      out_ += "<pre><code";
      if (lang.size > 0) {
        out_ += " class=\"language-";
        AppendAttribute(lang, false);
        out_ += '"';
      }
      out_ += '>';
      in_code_block_ = true;
      code_column_ = 0;
      break;
    }
    case MD_BLOCK_P: OpenParagraph(); break;
    case MD_BLOCK_TABLE: out_ += "<table>\n"; break;
    case MD_BLOCK_THEAD: out_ += "<thead>\n"; break;
    case MD_BLOCK_TBODY: out_ += "<tbody>\n"; break;
    case MD_BLOCK_TR: out_ += "<tr>\n"; break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
      out_ += type == MD_BLOCK_TH ? "<th" : "<td";
      switch (static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align) {
        case MD_ALIGN_LEFT: out_ += " style=\"text-align: left\""; break;
        case MD_ALIGN_CENTER: out_ += " style=\"text-align: center\""; break;
        case MD_ALIGN_RIGHT: out_ += " style=\"text-align: right\""; break;
        case MD_ALIGN_DEFAULT: break;
      }
      out_ += '>';
      break;
    }
  }
}

void HtmlRenderer::LeaveBlock(MD_BLOCKTYPE type) {
  CloseDanglingSpans();
  switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_HTML:
    case MD_BLOCK_HR: break;
    case MD_BLOCK_QUOTE:
      --quote_depth_;
      out_ += "</blockquote>\n";
      break;
    case MD_BLOCK_UL:
      --list_depth_;
      out_ += "</ul>\n";
      break;
    case MD_BLOCK_OL:
      --list_depth_;
      out_ += "</ol>\n";
      break;
    case MD_BLOCK_LI: out_ += "</li>\n"; break;
    case MD_BLOCK_H: CloseHeading(); break;
    case MD_BLOCK_CODE:
      in_code_block_ = false;
      out_ += "</code></pre>\n";
      break;
    case MD_BLOCK_P: CloseParagraph(); break;
    case MD_BLOCK_TABLE: out_ += "</table>\n"; break;
    case MD_BLOCK_THEAD: out_ += "</thead>\n"; break;
    case MD_BLOCK_TBODY: out_ += "</tbody>\n"; break;
    case MD_BLOCK_TR: out_ += "</tr>\n"; break;
    case MD_BLOCK_TH: out_ += "</th>\n"; break;
    case MD_BLOCK_TD: out_ += "</td>\n"; break;
  }
  typographer_.StartBlock();
}

void HtmlRenderer::OpenParagraph() {
  Paragraph& p = paragraph_;
  p.open = true;
  p.rendered.start = out_.size();
  p.rendered.lines.clear();
  p.rendered.joins_list = list_end_ == out_.size();
  p.lines_usable = true;
  p.check_line = false;
  p.list_at = std::string::npos;
  p.list_source = nullptr;
  p.source_end = nullptr;
  out_ += "<p>";
}

void HtmlRenderer::CloseParagraph() {
  Paragraph& p = paragraph_;
  p.open = false;
  std::string_view list_source;
  if (p.list_at != std::string::npos) {
    // Everything from the list's first line to the end of the paragraph's
    // last line is rendered again, as a document of its own.
    const char* end = source_.data() + source_.size();
    const char* stop = p.source_end != nullptr ? p.source_end : p.list_source;
    while (stop < end && *stop != '\n') ++stop;
    list_source = std::string_view(p.list_source, static_cast<std::size_t>(stop - p.list_source));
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
    HtmlRenderer nested(list_source, ids_, out_, nesting_ + 1);
    if (!nested.Render()) failed_ = true;
  }
}

void HtmlRenderer::NoteLineBreak() {
  Paragraph& p = paragraph_;
  if (!spans_.empty()) {  // a span crosses the line: its lines cannot be split
    p.lines_usable = false;
    return;
  }
  p.break_at = out_.size() - 1;
  p.rendered.lines.push_back(out_.size());
  p.check_line = p.list_at == std::string::npos && quote_depth_ == 0 && nesting_ < kMaxNesting;
}

void HtmlRenderer::NoteLineStart(MD_TEXTTYPE type, const char* text) {
  paragraph_.check_line = false;
  if (type == MD_TEXT_NORMAL && spans_.Contains(text, 1) && StartsOrderedItem(text)) {
    paragraph_.list_at = paragraph_.break_at;
    paragraph_.list_source = text;
  }
}

// Whether the source line that text starts is an ordered list item: up to
// nine digits, '.' or ')', white space and some content.
bool HtmlRenderer::StartsOrderedItem(const char* text) const {
  const char* begin = source_.data();
  const char* end = begin + source_.size();
  unsigned indent = 0;
  const char* line = text;
  while (line > begin && IsBlank(line[-1])) {
    --line;
    indent += line[0] == '\t' ? kTabWidth : 1;
  }
  if (line > begin && line[-1] != '\n') return false;
  if (list_depth_ == 0 && indent >= kTabWidth) return false;  // that is paragraph text
  const char* p = text;
  while (p < end && IsAsciiDigit(*p)) ++p;
  if (p == text || p - text > 9 || p == end || (*p != '.' && *p != ')')) return false;
  ++p;
  if (p == end || !IsBlank(*p)) return false;
  while (p < end && IsBlank(*p)) ++p;
  return p < end && *p != '\n' && *p != '\r';
}

void HtmlRenderer::CloseHeading() {
  Heading& h = heading_;
  h.open = false;
  std::string id;
  std::optional<ExplicitId> explicit_id;
  if (h.last_is_prose) explicit_id = FindExplicitId(h.last);
  if (explicit_id) {
    // Write the last piece of prose again, without the {#id}.
    out_.resize(h.last_out);
    typographer_ = h.last_typographer;
    typographer_.Write(explicit_id->text, out_);
    id = ids_.Claim(std::string(explicit_id->id));
  } else {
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
    case MD_SPAN_EM:
      spans_.Enter(type, out_.size());
      out_ += "<em>";
      break;
    case MD_SPAN_STRONG:
      spans_.Enter(type, out_.size());
      out_ += "<strong>";
      break;
    case MD_SPAN_DEL:
      spans_.Enter(type, out_.size());
      out_ += "<del>";
      break;
    case MD_SPAN_CODE:
      spans_.Enter(type, out_.size());
      out_ += "<code>";
      break;
    case MD_SPAN_LATEXMATH:
      spans_.Enter(type, out_.size());
      out_ += "<span class=\"math inline\">\\(";
      break;
    case MD_SPAN_LATEXMATH_DISPLAY:
      spans_.Enter(type, out_.size());
      out_ += "<span class=\"math display\">\\[";
      break;
    case MD_SPAN_A: {
      const auto& link = *static_cast<const MD_SPAN_A_DETAIL*>(detail);
      const std::string_view href(link.href.text, link.href.size);
      spans_.Enter(type, out_.size(), href);
      out_ += "<a href=\"";
      AppendAttribute(link.href, true);
      out_ += '"';
      if (link.title.size > 0) {
        out_ += " title=\"";
        AppendAttribute(link.title, false);
        out_ += '"';
      }
      if (!IsRelativeUrl(href)) out_ += " target=\"_blank\"";
      out_ += '>';
      break;
    }
    case MD_SPAN_IMG: {
      const auto& image = *static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
      spans_.Enter(type, out_.size());
      out_ += "<img src=\"";
      AppendAttribute(image.src, true);
      out_ += "\" alt=\"";
      image_depth_ = 1;
      break;
    }
    default:  // kinds whose flags are off; kept on the stack to stay balanced
      spans_.Enter(type, out_.size());
      break;
  }
}

void HtmlRenderer::LeaveSpan(MD_SPANTYPE type, const void* detail) {
  heading_.last_is_prose = false;
  if (image_depth_ > 0) {
    if (type != MD_SPAN_IMG || --image_depth_ > 0) return;
    spans_.Leave();
    const auto& image = *static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
    out_ += '"';
    if (image.title.size > 0) {
      out_ += " title=\"";
      AppendAttribute(image.title, false);
      out_ += '"';
    }
    out_ += '>';
    return;
  }
  // md4c's events are not always balanced: a leave may come for a span it
  // never entered, or after inner spans it never left.
  if (!spans_.IsOpen(type)) return;
  while (spans_.innermost().type != type) out_ += ClosingTag(spans_.Leave().type);
  const SpanSourceTracker::Span span = spans_.Leave();
  switch (type) {
    case MD_SPAN_EM: CloseDelimited(span, "<em>", "</em>", spans_.IsIntraword(span)); break;
    case MD_SPAN_STRONG: CloseDelimited(span, "<strong>", "</strong>", spans_.IsIntraword(span)); break;
    case MD_SPAN_DEL: CloseDelimited(span, "<del>", "</del>", span.mark_length == 1); break;
    default: out_ += ClosingTag(type); break;
  }
}

std::string_view HtmlRenderer::ClosingTag(MD_SPANTYPE type) {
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
void HtmlRenderer::CloseDanglingSpans() {
  while (!spans_.empty()) out_ += ClosingTag(spans_.Leave().type);
  image_depth_ = 0;
}

// Closes an emphasis or strike-through span, or, when it is one we do not
// accept, turns both its tags back into the delimiters that were written.
void HtmlRenderer::CloseDelimited(const SpanSourceTracker::Span& span, std::string_view open_tag,
                                  std::string_view close_tag, bool literal) {
  if (!literal || span.open == nullptr) {
    out_ += close_tag;
    return;
  }
  const std::string_view marks(span.open, span.mark_length);
  out_.replace(span.tag_at, open_tag.size(), marks);
  out_ += marks;
}

// --- text --------------------------------------------------------------------

void HtmlRenderer::Text(MD_TEXTTYPE type, const char* text, std::size_t size) {
  heading_.last_is_prose = false;
  const std::string_view s(text, size);
  const bool escaped = type == MD_TEXT_NORMAL && spans_.IsEscapedChar(text, size);
  if (paragraph_.check_line) NoteLineStart(type, text);
  spans_.Text(text, size, escaped);
  if (paragraph_.open && spans_.Contains(text, size)) paragraph_.source_end = text + size;
  const bool plain_text = type == MD_TEXT_NORMAL || type == MD_TEXT_CODE || type == MD_TEXT_LATEXMATH;
  if (heading_.open && plain_text) heading_.plain.append(s);
  if (image_depth_ > 0) {
    WriteImageText(type, s);
    return;
  }
  switch (type) {
    case MD_TEXT_NORMAL:
      if (escaped) {
        AppendHtmlEscaped(out_, s);
        typographer_.Pass(s);
      } else {
        WriteProse(text, size);
      }
      break;
    case MD_TEXT_NULLCHAR: out_ += kReplacementChar; break;
    case MD_TEXT_BR:
      out_ += "<br>\n";
      typographer_.PassBreak();
      if (heading_.open) heading_.plain += ' ';
      break;
    case MD_TEXT_SOFTBR:
      out_ += '\n';
      typographer_.PassBreak();
      if (heading_.open) heading_.plain += ' ';
      if (paragraph_.open) NoteLineBreak();
      break;
    case MD_TEXT_ENTITY:
      out_.append(s);
      typographer_.PassEntity(s);
      break;
    case MD_TEXT_CODE:
      if (in_code_block_) {
        WriteCode(s);
      } else {
        AppendHtmlEscaped(out_, s);
        typographer_.Pass(s);
      }
      break;
    case MD_TEXT_HTML:
      out_.append(s);
      typographer_.PassTag(s);
      break;
    case MD_TEXT_LATEXMATH:
      AppendHtmlEscaped(out_, s);
      typographer_.Pass(s);
      break;
  }
}

void HtmlRenderer::WriteProse(const char* text, std::size_t size) {
  const std::string_view s(text, size);
  if (!spans_.empty() && spans_.innermost().autolink) {  // an address: no typography
    AppendHtmlEscaped(out_, s);
    typographer_.Pass(s);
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

// Code block text, escaped, with tabs expanded to the next multiple of four
// columns.
void HtmlRenderer::WriteCode(std::string_view code) {
  const char* p = code.data();
  const char* const end = p + code.size();
  const char* run = p;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '\n') {
      code_column_ = 0;
      continue;
    }
    if (c == '\t') {
      out_.append(run, static_cast<std::size_t>(p - run));
      const unsigned spaces = kTabWidth - code_column_ % kTabWidth;
      out_.append(spaces, ' ');
      code_column_ += spaces;
      run = p + 1;
      continue;
    }
    const char* entity = HtmlEntity(c);
    if (entity == nullptr) {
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

void HtmlRenderer::WriteImageText(MD_TEXTTYPE type, std::string_view text) {
  switch (type) {
    case MD_TEXT_NULLCHAR: out_ += kReplacementChar; break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: out_ += ' '; break;
    case MD_TEXT_ENTITY: out_.append(text); break;
    default: AppendHtmlEscaped(out_, text); break;
  }
}

void HtmlRenderer::AppendAttribute(const MD_ATTRIBUTE& attribute, bool is_url) {
  if (attribute.size == 0) return;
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
