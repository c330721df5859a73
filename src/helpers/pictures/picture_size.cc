/*
 * Defines the shared error and scales a picture's size down to a thumbnail's.
 */
#include "helpers/pictures/picture_size.h"

#include <cmath>

namespace helpers {

const Error ErrNotPicture = Error::Msg("not a picture");

PictureSize ThumbnailSize(PictureSize source, int width) {
  if (source.width <= width) return source;
  // 1000 by 333 at width 480 gives 159.84, so 160.
  const double height =
      std::round(static_cast<double>(source.height) * width / static_cast<double>(source.width));
  return {width, height < 1 ? 1 : static_cast<int>(height)};
}

}  // namespace helpers
