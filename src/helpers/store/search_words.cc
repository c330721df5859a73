/*
 * Splits the text into views of the input, keeps those with a letter, digit or non-ASCII byte, and
 * joins them as quoted strings: big gard ! becomes "big" "gard" *.
 */
#include "helpers/store/search_words.h"

#include <vector>

#include "helpers/base/ascii.h"

namespace helpers {
namespace {

bool IsSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// Nothing but ASCII punctuation: no letter, digit or non-ASCII character
// that the tokenizer could keep.
bool HasNothingToFind(std::string_view word) {
  for (const char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80 || IsAsciiAlnum(c)) return false;
  }
  return true;
}

// Characters, counting each UTF-8 lead byte (or stray byte) once.
std::size_t CharacterCount(std::string_view word) {
  std::size_t count = 0;
  // UTF-8 continuation bytes (10xxxxxx) add nothing, so é, stored as C3 A9, counts once.
  for (const char c : word) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void AppendQuoted(std::string& out, std::string_view word) {
  out += '"';
  for (const char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string FtsMatch(std::string_view words) {
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && IsSeparator(words[i])) ++i;
    const std::size_t start = i;
    while (i < words.size() && !IsSeparator(words[i])) ++i;
    const std::string_view word = words.substr(start, i - start);
    if (!word.empty() && !HasNothingToFind(word)) kept.push_back(word);
  }
  std::string match;
  for (const std::string_view word : kept) {
    if (!match.empty()) match += ' ';
    AppendQuoted(match, word);
  }
  // The last kept word is measured, so a dropped ! after gard does not prevent the prefix match,
  // while ga is too short for it. The star must stay outside the quotes to act as an operator.
  if (!kept.empty() && CharacterCount(kept.back()) >= kPrefixMinimum) match += " *";
  return match;
}

}  // namespace helpers
