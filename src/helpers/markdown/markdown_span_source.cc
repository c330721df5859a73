/*
 * Finds the source bytes where inline Markdown spans open and close, working only from the order
 * of the calls and the addresses of the texts. Enter pushes a span, the first text inside it makes
 * resolve walk back over the opening marks of the spans still waiting, and Leave pops the
 * innermost span and steps the shared cursor over its closing mark. Calls must therefore come in
 * document order, with one Enter for each Leave. A null pointer stands for a position the source
 * did not show, and it is passed on to enclosing spans rather than guessed.
 */
#include "helpers/markdown/markdown_span_source.h"

#include <cstdint>

#include "helpers/markdown/markdown_chars.h"

namespace helpers::md {
namespace {

bool IsAsciiPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Whether the n bytes before p exist and all equal c.
bool Preceded(const char* begin, const char* p, char c, std::ptrdiff_t n) {
  // Comparing the distance first keeps p[-i] from reading before the source.
  if (p - begin < n) return false;
  for (std::ptrdiff_t i = 1; i <= n; ++i) {
    if (p[-i] != c) return false;
  }
  return true;
}

// Whether the n bytes from p exist and all equal c.
bool Followed(const char* p, const char* end, char c, std::ptrdiff_t n) {
  if (end - p < n) return false;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (p[i] != c) return false;
  }
  return true;
}

}  // namespace

void SpanSourceTracker::Enter(MD_SPANTYPE type, std::size_t tag_at, std::string_view href) {
  Span span;
  span.type = type;
  span.tag_at = tag_at;
  span.href = href;
  open_.push_back(span);
}

bool SpanSourceTracker::IsOpen(MD_SPANTYPE type) const {
  for (const Span& span : open_) {
    if (span.type == type) return true;
  }
  return false;
}

bool SpanSourceTracker::Contains(const char* text, std::size_t size) const {
  // The text may belong to another buffer, where ordering raw pointers means nothing, so addresses
  // are compared as integers. Subtracting, instead of adding size to p, keeps a huge size from
  // wrapping round.
  const auto p = reinterpret_cast<std::uintptr_t>(text);
  const auto begin = reinterpret_cast<std::uintptr_t>(source_.data());
  return p >= begin && p - begin <= source_.size() && size <= source_.size() - (p - begin);
}

bool SpanSourceTracker::IsEscapedChar(const char* text, std::size_t size) const {
  if (size != 1 || !IsAsciiPunct(*text) || !Contains(text, size)) return false;
  const char* p = text;
  while (p > source_.data() && p[-1] == '\\') --p;
  // A backslash can itself be escaped, so only the parity counts: a star after two backslashes is
  // plain, after three it is escaped.
  return (text - p) % 2 == 1;
}

void SpanSourceTracker::Text(const char* text, std::size_t size, bool escaped) {
  if (!Contains(text, size)) {
    // Without a source position the next closing mark cannot be located, so a Leave right after
    // this text reports no close.
    cursor_ = nullptr;
    return;
  }
  // Checking the innermost span is enough: resolve marks all waiting spans at once, so unresolved
  // ones always sit on top of resolved ones.
  if (!open_.empty() && !open_.back().resolved) resolve(text, escaped);
  cursor_ = text + size;
}

void SpanSourceTracker::resolve(const char* text, bool escaped) {
  std::size_t first = open_.size();
  while (first > 0 && !open_[first - 1].resolved) --first;
  // Walk outwards from the text: each span's opening syntax lies just
  // before the content of the span inside it.
  const char* content = escaped ? text - 1 : text;
  // For ***a*** entered as emphasis, then strong, the text at offset 3 puts strong's mark at 1 and
  // that of emphasis at 0. After a failure the outer spans are still marked resolved, with open
  // left null, so a later text cannot give them a false start.
  for (std::size_t i = open_.size(); i-- > first;) {
    Span& span = open_[i];
    span.resolved = true;
    if (content != nullptr) {
      content = skipOpening(span, content, i + 1 == open_.size() ? text : nullptr);
    }
  }
}

// Returns where the span's opening syntax starts, given where its content
// starts, or nullptr when the source does not show it. text is the span's
// first text if the span holds no other span before it.
const char* SpanSourceTracker::skipOpening(Span& span, const char* content, const char* text) const {
  const char* begin = source_.data();
  switch (span.type) {
    case MD_SPAN_EM:
    case MD_SPAN_STRONG: {
      const unsigned length = span.type == MD_SPAN_EM ? 1 : 2;
      if (content == begin) return nullptr;
      const char mark = content[-1];
      if ((mark != '*' && mark != '_') || !Preceded(begin, content, mark, length)) return nullptr;
      // Set only on a match, so a mark_length of zero tells Leave that there is no opening mark to
      // pair.
      span.mark = mark;
      span.mark_length = length;
      span.open = content - length;
      return span.open;
    }
    case MD_SPAN_DEL: {
      if (!Preceded(begin, content, '~', 1)) return nullptr;
      span.mark = '~';
      // Two tildes are tried first, as the test for one would match them too.
      span.mark_length = Preceded(begin, content, '~', 2) ? 2 : 1;
      span.open = content - span.mark_length;
      return span.open;
    }
    case MD_SPAN_CODE: {
      const char* p = content;
      // Markdown drops one space of padding between the backticks and the code, so the text may
      // start one byte further in. The test p - 1 > begin makes p[-2] readable.
      if (Preceded(begin, p, ' ', 1) && p - 1 > begin && p[-2] == '`') --p;
      if (!Preceded(begin, p, '`', 1)) return nullptr;
      while (p > begin && p[-1] == '`') --p;
      return p;
    }
    case MD_SPAN_LATEXMATH: return Preceded(begin, content, '$', 1) ? content - 1 : nullptr;
    case MD_SPAN_LATEXMATH_DISPLAY: return Preceded(begin, content, '$', 2) ? content - 2 : nullptr;
    case MD_SPAN_A:
      // A link written [text](...) has its text after '['; an autolink's
      // text is the address itself, which md4c's href may point at.
      if (text != nullptr && (text == span.href.data() || !Preceded(begin, content, '[', 1))) {
        span.autolink = true;
        span.angle = Preceded(begin, content, '<', 1);
        // A bare address has no opening mark, so the start of its content is also where the span
        // starts.
        return span.angle ? content - 1 : content;
      }
      return Preceded(begin, content, '[', 1) ? content - 1 : nullptr;
    case MD_SPAN_IMG:
      return Preceded(begin, content, '[', 1) && Preceded(begin, content - 1, '!', 1) ? content - 2 : nullptr;
    default: return nullptr;
  }
}

SpanSourceTracker::Span SpanSourceTracker::Leave() {
  Span span = open_.back();
  open_.pop_back();
  const char* c = cursor_;
  // Cleared up front, so a path that finds no closing mark leaves the position unknown for the
  // enclosing span.
  cursor_ = nullptr;
  if (c == nullptr) return span;
  const char* end = source_.data() + source_.size();
  switch (span.type) {
    case MD_SPAN_EM:
    case MD_SPAN_STRONG:
    case MD_SPAN_DEL:
      if (span.mark_length > 0 && Followed(c, end, span.mark, span.mark_length)) {
        span.close = c + span.mark_length;
        // In ***a*** the text ends at 4 and strong closes at 6; emphasis then finds its star there
        // and closes at 7.
        cursor_ = span.close;
      }
      break;
    case MD_SPAN_CODE:
      if (Followed(c, end, ' ', 1) && Followed(c + 1, end, '`', 1)) ++c;
      if (Followed(c, end, '`', 1)) {
        while (c < end && *c == '`') ++c;
        cursor_ = c;
      }
      break;
    case MD_SPAN_LATEXMATH:
      if (Followed(c, end, '$', 1)) cursor_ = c + 1;
      break;
    case MD_SPAN_LATEXMATH_DISPLAY:
      if (Followed(c, end, '$', 2)) cursor_ = c + 2;
      break;
    case MD_SPAN_A:
      // After a bare address the enclosing span's closing mark can follow at once. A link with its
      // own text leaves the cursor null, because its destination still lies in between.
      if (span.autolink && !span.angle) {
        cursor_ = c;
      } else if (span.autolink && Followed(c, end, '>', 1)) {
        cursor_ = c + 1;
      }
      break;
    default: break;
  }
  return span;
}

bool SpanSourceTracker::IsIntraword(const Span& span) const {
  const char* begin = source_.data();
  const char* end = begin + source_.size();
  // An unknown side never counts as touching a word. foo*bar* is caught by the o before its
  // opening star, *foo*bar by the b after its closing one.
  if (span.open != nullptr && span.open > begin && IsWordChar(DecodeBefore(begin, span.open))) {
    return true;
  }
  int len = 0;
  return span.close != nullptr && span.close < end && IsWordChar(DecodeAt(span.close, end, &len));
}

}  // namespace helpers::md
