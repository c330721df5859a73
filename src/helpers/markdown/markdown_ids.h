// Heading identifiers: the id made from a heading's text, and the set of
// ids already given out in one document, which keeps every id unique.
//
// HeadingIdSet is a plain value owned by one render; not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace helpers::md {

// The id for a heading's plain text: letters in lower case (non-ASCII
// letters kept), digits, '-' and '_' kept, each run of white space one '-',
// all other punctuation and symbols dropped, no '-' at either end.
// "Hello, World!" gives "hello-world"; text that leaves nothing gives
// "section".
std::string HeadingSlug(std::string_view text);

class HeadingIdSet {
 public:
  // Returns wanted if no heading has it yet, otherwise the first free of
  // wanted-1, wanted-2, ...; the returned id counts as taken from now on.
  // Linear in the number of claims: the search for a wanted id resumes
  // where its last one ended.
  std::string Claim(std::string wanted);

 private:
  std::unordered_set<std::string> taken_;
  // For each wanted id claimed more than once, the lowest suffix not yet
  // known to be taken. Ids are only ever added, so suffixes below it stay
  // taken.
  std::unordered_map<std::string, unsigned> next_suffix_;
};

}  // namespace helpers::md
