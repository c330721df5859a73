// Tree names: the slash-separated names of the content tree.
//
// A clean name has no leading slash and no empty, "." or ".." element;
// "." alone names the top of the tree. Pure function; safe from any thread.
#pragma once

#include <string_view>

namespace webpages {

bool IsCleanTreeName(std::string_view name);

}  // namespace webpages
