/*
 * Copies the text in runs: bytes that need no change just move `at` forward, and flush appends
 * what lies between `run` and `at` before a replacement and at the end.
 */
#include "webpages/xml_text.h"

#include "helpers/base/utf8.h"

namespace webpages {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t run = 0;  // start of the bytes that go out unchanged
  std::size_t at = 0;
  const auto flush = [&] { out.append(text.substr(run, at - run)); };
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      char32_t code = 0;
      const std::size_t n = helpers::Utf8SequenceLength(text.substr(at), &code);
      if (n != 0 && code != 0xFFFE && code != 0xFFFF) {
        at += n;
        continue;
      }
      flush();
      out += kReplacementChar;
      // A malformed byte is passed alone, so decoding resumes at the very next byte; U+FFFE and
      // U+FFFF are skipped as whole sequences.
      at += n == 0 ? 1 : n;
      run = at;
      continue;
    }
    std::string_view reference;
    switch (byte) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '"': reference = "&quot;"; break;
      case '\'': reference = "&apos;"; break;
      case '\r': reference = "&#13;"; break;
      case '\t':
      case '\n': ++at; continue;
      default:
        if (byte >= 0x20) {
          ++at;
          continue;
        }
        break;  // a control character: dropped
    }
    // For "a<b" this appends "a", then the reference, and `run` moves to "b". For a dropped
    // control character the reference is empty.
    flush();
    out.append(reference);
    run = ++at;
  }
  flush();
}

}  // namespace webpages
