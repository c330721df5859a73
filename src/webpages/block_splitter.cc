/*
 * Cuts a template text into named blocks in a single forward scan, then checks the includes
 * between them. SplitBlocks moves a position from one closing tag to the next and returns an error
 * at the first fault, so a caller gets either all the blocks or none. The includes wait until
 * every name is known, which lets a block include one defined further down.
 */
#include "webpages/block_splitter.h"

#include <set>

#include "helpers/base/ascii.h"

namespace webpages {
namespace {

// The trailing space is part of the tag: "{{!block}}" does not open a block.
constexpr std::string_view kOpen = "{{!block ";
constexpr std::string_view kEnd = "{{!end}}";
constexpr std::string_view kInclude = "{{>";

bool isNameChar(char c) { return helpers::IsAsciiAlnum(c) || c == '_'; }

bool isName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

helpers::Error checkIncludes(const std::vector<Block>& blocks,
                             const std::set<std::string, std::less<>>& names) {
  for (const Block& b : blocks) {
    for (std::size_t at = b.body.find(kInclude); at != std::string::npos;
         at = b.body.find(kInclude, at + 1)) {
      std::size_t start = at + kInclude.size();
      std::size_t end = start;
      while (end < b.body.size() && isNameChar(b.body[end])) ++end;
      // The name stops at the first character that cannot belong to one. "{{> A}}" therefore
      // yields an empty name, which no block can have, and is refused.
      std::string_view target = std::string_view(b.body).substr(start, end - start);
      if (!names.contains(target)) {
        return helpers::Error::Msg("block " + b.name + " includes unknown block '" + std::string(target) +
                                   "'");
      }
    }
  }
  return {};
}

}  // namespace

helpers::Result<std::vector<Block>> SplitBlocks(std::string_view text) {
  std::vector<Block> blocks;
  std::set<std::string, std::less<>> names;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = text.find(kOpen, pos);
    std::size_t stray_end = text.find(kEnd, pos);
    // npos is the largest value, so this also catches a closing tag with no opening tag after
    // `pos`. When neither is found the two are equal, and the loop ends below.
    if (stray_end < open) return helpers::Error::Msg("{{!end}} outside a block");
    if (open == std::string_view::npos) break;

    std::size_t name_start = open + kOpen.size();
    std::size_t name_end = text.find("}}", name_start);
    if (name_end == std::string_view::npos) return helpers::Error::Msg("unterminated block tag");
    std::string_view name = text.substr(name_start, name_end - name_start);
    // Nothing is trimmed, so "{{!block A }}" is refused for its trailing space.
    if (!isName(name)) return helpers::Error::Msg("bad block name '" + std::string(name) + "'");
    if (names.contains(name)) return helpers::Error::Msg("block '" + std::string(name) + "' defined twice");

    std::size_t body_start = name_end + 2;
    std::size_t body_end = text.find(kEnd, body_start);
    if (body_end == std::string_view::npos) {
      return helpers::Error::Msg("block '" + std::string(name) + "' has no {{!end}}");
    }
    std::string_view body = text.substr(body_start, body_end - body_start);
    // The body runs to the first closing tag, so a nested block shows up as an opening tag inside
    // it.
    if (body.find(kOpen) != std::string_view::npos) {
      return helpers::Error::Msg("block '" + std::string(name) + "' holds another block");
    }
    names.emplace(name);
    blocks.push_back({std::string(name), std::string(body)});
    // Skips the closing tag, which would otherwise be found again as a stray one. For "{{!block
    // A}}hi{{!end}}" the body starts at 12, ends at 14, and `pos` becomes 22.
    pos = body_end + kEnd.size();
  }
  if (helpers::Error err = checkIncludes(blocks, names)) return err;
  return blocks;
}

}  // namespace webpages
