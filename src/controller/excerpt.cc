/*
 * Turns HTML into a short plain-text excerpt. One pass over the markup drops tags, decodes
 * character references and folds white space; the resulting text is then cut to a byte limit, at a
 * space where that keeps enough of it. Decoded text is not scanned for tags again, so the excerpt
 * can hold "<" or "&" and is text, not HTML.
 */
#include "controller/excerpt.h"

#include <cstdint>
#include <optional>

namespace controller {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

void AppendUtf8(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values past the Unicode range have no valid encoding here and become
  // U+FFFD, the replacement character.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The reference at the start of `s` (which begins with '&'): its text and
// length, or nothing when it is not one we know.
std::optional<std::pair<std::string, std::size_t>> Reference(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  for (const auto& [name, text] : kNamed) {
    if (s.substr(0, name.size()) == name) return std::make_pair(std::string(text), name.size());
  }
  if (s.size() < 4 || s[1] != '#') return std::nullopt;
  const bool hex = s[2] == 'x' || s[2] == 'X';
  std::size_t i = hex ? 3 : 2;
  std::uint32_t cp = 0;
  const std::size_t first = i;
  // Seven digits at most keep `cp` within 32 bits even in hexadecimal. A longer number leaves a
  // digit where the ';' must stand and is refused below. "&#8364;" gives 0x20AC, written as the
  // bytes E2 82 AC.
  for (; i < s.size() && i - first < 7; ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (i == first || i >= s.size() || s[i] != ';') return std::nullopt;
  std::string text;
  AppendUtf8(text, cp);
  return std::make_pair(text, i + 1);
}

// Block elements and line breaks stand between words; inline ones don't.
bool SeparatesWords(std::string_view tag) {
  if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  // The name ends at the first other character, so "/p", "br/" and "h2 id=x" give "p", "br" and
  // "h2".
  std::size_t n = 0;
  while (n < tag.size() && ((tag[n] >= 'a' && tag[n] <= 'z') || (tag[n] >= '0' && tag[n] <= '9'))) ++n;
  const std::string_view name = tag.substr(0, n);
  static constexpr std::string_view kBlocks[] = {
      "p",  "br", "div", "li", "ul", "ol", "h1", "h2", "h3",  "h4",         "h5",    "h6",
      "tr", "td", "th",  "dt", "dd", "hr", "pre", "table", "blockquote", "figure", "section"};
  for (std::string_view b : kBlocks) {
    if (name == b) return true;
  }
  return false;
}

// Text without tags, references decoded, white space folded and trimmed.
std::string PlainText(std::string_view html) {
  std::string out;
  bool space = false;
  // A space is only noted here and written before the next visible character, so runs become one
  // space and none stands at the start or end.
  auto put = [&](std::string_view text) {
    for (char c : text) {
      if (IsSpace(c)) {
        space = !out.empty();
      } else {
        if (space) out += ' ';
        space = false;
        out += c;
      }
    }
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t end = html.find('>', i);
      // A '<' that is never closed ends the text; what follows it is dropped.
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      i = end + 1;
      for (std::string_view skipped : {std::string_view("script"), std::string_view("style")}) {
        if (tag.substr(0, skipped.size()) == skipped) {
          const std::size_t close = html.find("</" + std::string(skipped), i);
          // Stops at the closing tag, which the next round reads as an ordinary tag; without one,
          // the rest of the input is skipped.
          i = close == std::string_view::npos ? html.size() : close;
        }
      }
      if (SeparatesWords(tag)) space = !out.empty();  // "<p>a</p><p>b</p>" reads "a b"
      continue;
    }
    if (c == '&') {
      if (auto ref = Reference(html.substr(i))) {
        put(ref->first);
        i += ref->second;
        continue;
      }
    }
    // An '&' that starts no known reference is kept as it stands.
    put(html.substr(i, 1));
    ++i;
  }
  return out;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string PlainExcerpt(std::string_view html, std::size_t max_bytes) {
  std::string text = PlainText(html);
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && IsContinuation(text[cut])) --cut;
  const std::size_t space = text.rfind(' ', cut);
  // With a limit of 10, "a longer sentence" is cut at the space at 8, but "hello wonderful world"
  // becomes "hello wond" because its space at 5 is not past the half.
  if (space != std::string::npos && space > max_bytes / 2) cut = space;
  text.resize(cut);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The ellipsis comes on top of the limit: in UTF-8 the result can be three bytes longer than
  // max_bytes.
  return text + "\u2026";
}

}  // namespace controller
