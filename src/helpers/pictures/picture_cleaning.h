// Uploaded pictures made fit to keep: without the metadata that tells
// where and with what they were taken, and upright without an orientation
// tag. Only the decoder program (cmd/brisel-pictures) links this.
//
// A picture whose EXIF orientation is 1 (or that has none) keeps its
// pixels' bytes exactly: its metadata is cut out of the file
// (picture_metadata.h). One with another orientation is turned upright by
// libvips and encoded again in its own format: JPEG at quality 95 without
// chroma subsampling, PNG and lossless WebP losslessly, other WebP at
// quality 95; its colour profile is kept. An animation is never encoded
// again: it only loses its tags.
//
// The worker's limits hold here as for thumbnails: a file that isn't a
// JPEG, PNG, WebP or GIF we decode, or one too large, is ErrNotPicture
// before a pixel is decoded; a damaged structure is an error saying what
// is wrong. Safe from many threads at once.
#pragma once

#include <string>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_size.h"

namespace helpers {

inline constexpr int kUprightJpegQuality = 95;
inline constexpr int kUprightWebpQuality = 95;

// Reads the picture at `source` (a regular file), writes it
// cleaned to `target` (whole or not at all, flushed to the disc; an
// existing `target` is replaced) and returns the size it shows at.
Result<PictureSize> WriteCleanPicture(const std::string& source, const std::string& target);

}  // namespace helpers
