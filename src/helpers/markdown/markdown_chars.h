// Character classes for the Markdown renderer: UTF-8 decoding and the
// word / space / punctuation split that typography, heading ids and the
// intraword-emphasis rule share.
//
// Pure functions over caller-owned bytes; thread-safe. Malformed UTF-8
// (a bad lead or continuation byte, a cut sequence, an overlong form, a
// surrogate, a value above U+10FFFF) decodes byte by byte as U+FFFD,
// which classes as a word character.
#pragma once

#include <string>

namespace helpers::md {

enum class CharClass { kSpace, kWord, kPunct };

// The code point that starts at p (p < end); *len receives its byte count.
char32_t DecodeAt(const char* p, const char* end, int* len);

// The code point that ends just before p (begin < p).
char32_t DecodeBefore(const char* begin, const char* p);

CharClass ClassOf(char32_t c);

inline bool IsWordChar(char32_t c) { return ClassOf(c) == CharClass::kWord; }

// Lower case for ASCII, Latin-1, Greek and Cyrillic capitals; others unchanged.
char32_t ToLower(char32_t c);

void AppendUtf8(std::string& out, char32_t c);

}  // namespace helpers::md
