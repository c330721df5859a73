/*
 * Makes a heading's text into an id, then makes that id unique in its document: the slug from
 * HeadingSlug goes through HeadingIdSet::Claim, which adds a number when it is taken.
 */
#include "helpers/markdown/markdown_ids.h"

#include "helpers/markdown/markdown_chars.h"

namespace helpers::md {

std::string HeadingSlug(std::string_view text) {
  std::string slug;
  slug.reserve(text.size());
  bool pending_dash = false;  // white space seen since the last character kept
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    int len = 1;
    const char32_t c = DecodeAt(p, end, &len);
    p += len;
    const CharClass kind = ClassOf(c);
    if (kind == CharClass::kSpace) {
      // The dash waits for the next kept character, so "a ! b" gives "a-b".
      pending_dash = !slug.empty();
      continue;
    }
    if (kind == CharClass::kPunct && c != '-' && c != '_') continue;
    if (pending_dash) slug += '-';
    pending_dash = false;
    AppendUtf8(slug, ToLower(c));
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "section";
  slug.erase(0, first);
  return slug;
}

std::string HeadingIdSet::Claim(std::string wanted) {
  if (taken_.insert(wanted).second) return wanted;
  // With "a" and "a-1" taken, another claim of "a" tries 1, returns "a-2" and leaves next at 3.
  unsigned& next = next_suffix_.try_emplace(wanted, 1u).first->second;
  for (;; ++next) {
    std::string candidate = wanted + '-' + std::to_string(next);
    if (taken_.insert(candidate).second) {
      ++next;
      return candidate;
    }
  }
}

}  // namespace helpers::md
