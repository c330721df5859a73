#include "helpers/pictures/picture_size.h"

#include <cmath>

namespace helpers {

const Error ErrNotPicture = Error::Msg("not a picture");

PictureSize ThumbnailSize(PictureSize source) {
  if (source.width <= kThumbnailWidth) return source;
  const double height = std::round(static_cast<double>(source.height) * kThumbnailWidth /
                                   static_cast<double>(source.width));
  return {kThumbnailWidth, height < 1 ? 1 : static_cast<int>(height)};
}

}  // namespace helpers
