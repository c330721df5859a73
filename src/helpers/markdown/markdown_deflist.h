// Definition lists, found in paragraphs that are already rendered:
//
//   Term
//   : first definition
//   : second definition
//
// becomes <dl><dt>Term</dt><dd>first definition</dd>...</dl>. A paragraph
// whose first line is a term and whose every later line starts with ": "
// is a definition list; adjacent ones join into one <dl>.
//
// Works on the caller's output string; no state of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace helpers::md {

struct RenderedParagraph {
  std::size_t start = 0;           // offset of its "<p>" in the output
  std::vector<std::size_t> lines;  // offsets where its second, third, ... line begins
  bool joins_list = false;         // the output before start ends a definition list
};

// Rewrites out[paragraph.start..] (the paragraph without its "</p>") as a
// definition list when it is one, and returns whether it did.
bool RewriteAsDefinitionList(std::string& out, const RenderedParagraph& paragraph);

// What a definition list's output ends with, for joining the next one.
inline constexpr char kDefinitionListEnd[] = "</dl>\n";

}  // namespace helpers::md
