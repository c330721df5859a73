// SpanSourceTracker: where the delimiters of md4c's inline spans sit in
// the source.
//
// md4c reports spans without positions, but its text events point into the
// source. The first text inside a span shows where the span's content
// starts, so its opening delimiter lies just before (behind the delimiters
// of any spans opened in between); the end of the last text shows where the
// closing delimiters follow. That is enough to tell intraword emphasis
// (foo*bar*) and single-tilde strike-through, which md4c accepts and we
// write literally.
//
// Positions that cannot be told (say, after a link's "](url)") stay unknown,
// and then the span is kept as md4c made it. Owned by one render; not
// thread-safe.
#pragma once

#include <md4c.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace helpers::md {

class SpanSourceTracker {
 public:
  struct Span {
    MD_SPANTYPE type = MD_SPAN_EM;
    std::size_t tag_at = 0;       // the caller's offset of the opening tag
    std::string_view href;        // links: md4c's destination
    const char* open = nullptr;   // first byte of the opening delimiter
    const char* close = nullptr;  // one past the closing delimiter
    char mark = 0;                // '*', '_' or '~' for emphasis and strike-through
    unsigned mark_length = 0;
    bool resolved = false;  // the content's start has been seen
    bool autolink = false;  // a bare or <...> URL: its text is the address
    bool angle = false;     // the autolink is written as <...>
  };

  explicit SpanSourceTracker(std::string_view source) : source_(source) {}

  void Enter(MD_SPANTYPE type, std::size_t tag_at, std::string_view href = {});

  // Every text event inside the document, in order. escaped: the text is
  // one character written with a backslash before it.
  void Text(const char* text, std::size_t size, bool escaped);

  // Ends the innermost span, finding its closing delimiter.
  Span Leave();

  bool empty() const { return open_.empty(); }
  bool IsOpen(MD_SPANTYPE type) const;
  const Span& innermost() const { return open_.back(); }

  bool Contains(const char* text, std::size_t size) const;

  // One character after an odd number of backslashes: how md4c reports an
  // escaped punctuation character.
  bool IsEscapedChar(const char* text, std::size_t size) const;

  // Emphasis written inside a word: its opening delimiter follows a word
  // character or its closing delimiter precedes one.
  bool IsIntraword(const Span& span) const;

 private:
  void resolve(const char* text, bool escaped);
  const char* skipOpening(Span& span, const char* content, const char* text) const;

  std::string_view source_;
  std::vector<Span> open_;
  const char* cursor_ = nullptr;  // where the next closing delimiter would start
};

}  // namespace helpers::md
