// Pictures and their thumbnails, through libvips: the size a stored picture
// is shown at, and a small WebP copy of it for the gallery. Only the
// decoder program (cmd/brisel-pictures) links this; the server asks that
// program through PictureWorker, so a fault in a decoder never reaches it.
//
// Only JPEG, PNG, WebP and GIF files are decoded. Anything else, and a
// picture of more than kMaxPixels (or more than kMaxPages frames), is
// refused as ErrNotPicture after its header was read and before its pixels
// are: a hostile file costs a header read, and a decompression bomb is
// never expanded. libvips loaders that its authors mark unfit for
// untrusted input stay blocked.
//
// libvips starts once, on first use, with its operation cache off (no
// decoded picture outlives the call that made it) and one worker thread
// per operation. Every function is safe to call from many threads at once;
// errors are values, carrying libvips' own message.
#pragma once

#include <cstdint>
#include <string>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_size.h"

namespace helpers {

inline constexpr std::int64_t kMaxPixels = 50'000'000;
inline constexpr int kMaxPages = 256;

// The size of the picture in the file at `path` as a browser shows it:
// after its EXIF orientation, the first frame of an animation.
Result<PictureSize> ProbePicture(const std::string& path);

// Writes the thumbnail of the picture at `source` to `target` as WebP,
// exactly ThumbnailSize(ProbePicture(source), width) in size, and returns that
// size. The file is written under a temporary name beside `target` and
// renamed into place, so a reader finds the whole thumbnail or none; an
// existing `target` is replaced. A picture whose header reads well but
// whose pixels do not decode gives ErrNotPicture too (libvips' message is
// logged).
Result<PictureSize> WriteThumbnail(const std::string& source, const std::string& target,
                                   int width = kThumbnailWidth);

}  // namespace helpers
