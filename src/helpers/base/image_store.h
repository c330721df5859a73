// The image directory: where the bytes of uploaded pictures live, one file
// per picture, named by the picture's identifier. The store writes them
// there and the image route reads them back, both by ImageFilePath.
//
// The directory is the value of IMAGE_STORE, read at each use. Pure
// functions of the environment; thread-safe while nobody changes it.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

// The value of IMAGE_STORE, unchanged ("" when unset).
std::string GetImageStore();

// The file `name` inside the image directory. `name` must be one plain
// file name (IsPlainFileName).
std::string ImageFilePath(std::string_view name);

}  // namespace helpers
