// The size of a picture and of its thumbnail, and the error of a file that
// is no picture we decode: what the server and the decoder program agree
// on, without libvips. Plain values; safe from any thread.
#pragma once

#include "helpers/base/error.h"

namespace helpers {

inline constexpr int kThumbnailWidth = 480;
// The second thumbnail, for screens of two device pixels per CSS pixel.
inline constexpr int kLargeThumbnailWidth = 2 * kThumbnailWidth;

// What a file that is not a picture we decode gives.
extern const Error ErrNotPicture;

struct PictureSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The thumbnail's size for a picture of size `source`: `width` wide, or
// the source's width when that is smaller; the height in proportion,
// rounded, at least 1.
PictureSize ThumbnailSize(PictureSize source, int width = kThumbnailWidth);

}  // namespace helpers
