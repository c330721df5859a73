#include "helpers/markdown/markdown_ids.h"

#include "helpers/base/text.h"
#include "helpers/markdown/markdown_chars.h"

namespace helpers::md {

std::optional<ExplicitId> FindExplicitId(std::string_view prose) {
  prose = TrimRight(prose);
  if (!prose.ends_with('}')) return std::nullopt;
  const auto open = prose.rfind("{#");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view id = prose.substr(open + 2, prose.size() - 1 - (open + 2));
  if (id.empty() || id.find_first_of(" \t{}") != std::string_view::npos) return std::nullopt;
  const std::string_view text = prose.substr(0, open);
  if (!text.empty() && !IsBlank(text.back())) return std::nullopt;
  return ExplicitId{TrimRight(text), id};
}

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
