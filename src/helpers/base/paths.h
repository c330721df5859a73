// Lexical, slash-separated path joining (no file system access).
//
// JoinPath drops empty elements, joins the rest with "/" and cleans the
// result: repeated slashes folded, "." dropped, ".." resolved against the
// element before it (a rooted path never climbs above "/"), no trailing
// slash. An empty result is "" when every element was empty, else ".".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace helpers {

std::string CleanPath(std::string_view path);
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The last element of a slash-separated path: what follows its last "/"
// ("" when the path ends in "/"), or the whole path when it has none.
std::string BaseName(std::string_view path);

// True when `segment` is safe to use as one file name inside a directory:
// not empty, not "." or "..", and free of "/" and NUL.
bool IsPlainFileName(std::string_view segment);

}  // namespace helpers
