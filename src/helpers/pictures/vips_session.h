// What the decoding over libvips shares (thumbnail.cc, picture_cleaning.cc):
// starting libvips once, its error text, owning its images, reading a
// header we are willing to decode, and writing a finished file in place.
// Only brisel_pictures uses this header. Safe from many threads at once.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_size.h"

namespace helpers::vips {

// Starts libvips on first use, with its operation cache off, one worker
// thread per operation and its loaders unfit for untrusted input blocked.
Error Start();

// libvips' error text for the calling process, taken and cleared, after
// `what`.
Error LastError(std::string_view what);

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

struct Header {
  PictureSize stored;  // the pixels as they are coded
  PictureSize shown;   // after the EXIF orientation
  int pages = 1;
};

// The header of the picture at `path`, or in `bytes`, when it is one we
// decode (JPEG, PNG, WebP, GIF) within kMaxPixels and kMaxPages;
// ErrNotPicture otherwise, before any pixel is decoded.
Result<Header> ReadHeader(const std::string& path);
Result<Header> ReadHeader(std::string_view bytes);

// Writes `bytes` to a temporary file beside `target` (named after
// ThumbnailTempPrefix), flushes it to the disc and renames it to `target`,
// so a reader finds the whole file or none, even after a crash.
Error WriteInPlace(const std::string& target, std::string_view bytes);

}  // namespace helpers::vips
