// HtmlRenderer: one Markdown document, parsed by md4c and written by us as
// an HTML fragment (HTML, not XHTML: <br>, <hr>, <img ...>).
//
// On top of md4c's events it adds heading ids (explicit {#id} or made from
// the text, unique in the document), typography, definition lists,
// target="_blank" on links that leave the site, and it undoes what md4c
// accepts but we do not: emphasis inside words and strike-through with a
// single tilde. An ordered list that starts on a paragraph line (md4c lets
// only lists starting at 1 cut into a paragraph) is rendered by a nested
// renderer over the rest of the paragraph's source.
//
// What it writes:
//   headings     <h2 id="hello-world">Hello World</h2>
//   code blocks  <pre><code class="language-go">...</code></pre>, tabs expanded
//                to four columns
//   tables       <table><thead><tr><th style="text-align: left">...
//   math         <span class="math inline">\(...\)</span> and
//                <span class="math display">\[...\]</span>: the TeX as written,
//                only HTML-escaped (a browser hands MathJax or KaTeX the
//                unescaped text), never Markdown or typography
//   raw HTML     tags and HTML blocks byte for byte; the text between inline
//                tags is prose like any other
//   image alt    plain escaped text, no typography
//   pictures     an image whose address the lookup knows: <img src srcset sizes
//                width height [loading="lazy"] decoding="async" alt>
//
// Known limits: definition lists need a paragraph, so none form in a tight
// list item; an ordered list starting at a number other than 1 does not cut
// into a paragraph inside a block quote or a tight list item.
//
// One object per document and call; holds pointers into the source, which
// must outlive it. Not shareable between threads; separate objects are
// independent.
#pragma once

#include <md4c.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "helpers/markdown/markdown_deflist.h"
#include "helpers/markdown/markdown_ids.h"
#include "helpers/markdown/markdown_parse.h"
#include "helpers/markdown/markdown_pictures.h"
#include "helpers/markdown/markdown_span_source.h"
#include "helpers/markdown/markdown_typography.h"

namespace helpers::md {

// The pictures of one document: how to size them, and how many were
// written (all but the first load lazily). Shared by nested renderers.
struct PostPictures {
  const PictureLookup* lookup = nullptr;  // none: images stay as written
  int written = 0;
};

class HtmlRenderer : private EventSink {
 public:
  // Appends to out; heading ids are claimed from ids. nesting counts the
  // renderers this one runs inside; pictures (may be null) sizes pictures.
  HtmlRenderer(std::string_view source, HeadingIdSet& ids, std::string& out, int nesting = 0,
               PostPictures* pictures = nullptr);
  HtmlRenderer(const HtmlRenderer&) = delete;
  HtmlRenderer& operator=(const HtmlRenderer&) = delete;

  // False when md4c gave up (it only does when memory runs out); out then
  // holds a partial rendering.
  bool Render();

 private:
  // The paragraph being written, for definition lists and for an ordered
  // list that begins on one of its lines.
  struct Paragraph {
    bool open = false;
    RenderedParagraph rendered;
    bool lines_usable = true;                 // no line break fell inside a span
    bool check_line = false;                  // the next text starts a line
    std::size_t break_at = 0;                 // offset of the last line break
    std::size_t list_at = std::string::npos;  // offset where an ordered list cuts in ...
    const char* list_source = nullptr;        // ... and its first source byte
    const char* source_end = nullptr;         // end of the last text seen
  };

  // The heading being written: its id goes in front once its text is known.
  struct Heading {
    bool open = false;
    unsigned level = 1;
    std::size_t start = 0;
    std::string plain;  // the text as written, for the automatic id
    // The last piece of prose, if nothing followed it: where an explicit
    // {#id} would be, and how to write that piece again without it.
    bool last_is_prose = false;
    std::string_view last;
    std::size_t last_out = 0;
    Typographer last_typographer;
  };

  void EnterBlock(MD_BLOCKTYPE type, const void* detail) override;
  void LeaveBlock(MD_BLOCKTYPE type, const void* detail) override;
  void EnterSpan(MD_SPANTYPE type, const void* detail) override;
  void LeaveSpan(MD_SPANTYPE type, const void* detail) override;
  void Text(MD_TEXTTYPE type, const char* text, std::size_t size) override;

  // Blocks.
  void openQuote();
  void closeQuote();
  void openList(std::string_view tag);
  void openOrderedList(const MD_BLOCK_OL_DETAIL& list);
  void closeList(std::string_view tag);
  void openHeading(const MD_BLOCK_H_DETAIL& heading);
  void closeHeading();
  void openCodeBlock(const MD_BLOCK_CODE_DETAIL& code);
  void closeCodeBlock();
  void openCell(std::string_view tag, const MD_BLOCK_TD_DETAIL& cell);
  void openParagraph();
  void closeParagraph();
  void noteLineBreak();
  void noteLineStart(MD_TEXTTYPE type, const char* text);
  bool startsOrderedItem(const char* text) const;

  // Spans.
  void openSpan(MD_SPANTYPE type, std::string_view tag);
  void openLink(const MD_SPAN_A_DETAIL& link);
  void openImage(const MD_SPAN_IMG_DETAIL& image);
  void closeImage(const MD_SPAN_IMG_DETAIL& image);
  static std::string_view closingTag(MD_SPANTYPE type);
  void closeDanglingSpans();
  void closeDelimited(const SpanSourceTracker::Span& span, std::string_view open_tag,
                      std::string_view close_tag, bool literal);

  // Text.
  void noteText(MD_TEXTTYPE type, const char* text, std::size_t size, bool escaped);
  void writeNormal(std::string_view text, bool escaped);
  void writeProse(std::string_view text);
  void writeEscaped(std::string_view text);
  void writeBreak(std::string_view tag);
  void writeSoftBreak();
  void writeEntity(std::string_view entity);
  void writeTag(std::string_view tag);
  void writeCodeText(std::string_view code);
  void writeCode(std::string_view code);
  void writeImageText(MD_TEXTTYPE type, std::string_view text);
  void appendAttribute(const MD_ATTRIBUTE& attribute, bool is_url);

  std::string_view source_;
  HeadingIdSet& ids_;
  std::string& out_;
  Typographer typographer_;
  SpanSourceTracker spans_;
  Paragraph paragraph_;
  Heading heading_;
  std::size_t list_end_ = std::string::npos;  // where the last definition list ended
  int image_depth_ = 0;                       // inside an image, text goes to its alt attribute
  int quote_depth_ = 0;
  int list_depth_ = 0;
  int nesting_;
  PostPictures* pictures_;
  bool in_code_block_ = false;
  unsigned code_column_ = 0;
  bool failed_ = false;  // a nested renderer failed
};

}  // namespace helpers::md
