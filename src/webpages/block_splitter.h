// SplitBlocks: a template file's text cut into its named blocks.
//
// A block is `{{!block NAME}}BODY{{!end}}`; text outside blocks is ignored.
// NAME is letters, digits and '_'. Fails (error value) on an unterminated,
// nested, unnamed or repeated block, an `{{!end}}` outside a block, and a
// `{{>NAME}}` include of a block the text does not define. Pure function;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"

namespace webpages {

struct Block {
  std::string name;
  std::string body;
};

helpers::Result<std::vector<Block>> SplitBlocks(std::string_view text);

}  // namespace webpages
