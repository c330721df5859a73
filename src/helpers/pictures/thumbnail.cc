#include "helpers/pictures/thumbnail.h"

#include <vips/vips.h>

#include <string_view>

#include "helpers/base/log.h"
#include "helpers/pictures/picture_metadata.h"
#include "helpers/pictures/vips_session.h"

namespace helpers {

Result<PictureSize> ProbePicture(const std::string& path) {
  Result<vips::Header> header = vips::ReadHeader(path);
  if (!header.ok()) return header.err;
  return header.value.shown;
}

Result<PictureSize> WriteThumbnail(const std::string& source, const std::string& target, int width) {
  Result<PictureSize> original = ProbePicture(source);
  if (!original.ok()) return original.err;
  const PictureSize size = ThumbnailSize(original.value, width);

  VipsImage* made = nullptr;
  // Shrinking on load keeps a large JPEG from ever being decoded whole;
  // FORCE gives exactly the size computed above.
  if (vips_thumbnail(source.c_str(), &made, size.width, "height", size.height, "size", VIPS_SIZE_FORCE,
                     "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    LogError(vips::LastError("thumbnail of " + source).message());
    return ErrNotPicture;
  }
  vips::ImagePtr thumb(made);
  // The pixels are decoded while encoding, so a picture that breaks off
  // inside fails here: it is no picture we can show.
  void* encoded = nullptr;
  std::size_t encoded_size = 0;
  if (vips_webpsave_buffer(thumb.get(), &encoded, &encoded_size, "Q", 80, "strip", TRUE, nullptr) != 0) {
    LogError(vips::LastError("thumbnail of " + source).message());
    return ErrNotPicture;
  }
  const std::string bytes(static_cast<const char*>(encoded), encoded_size);
  g_free(encoded);
  // libvips' "strip" leaves the source's EXIF and XMP in a WebP; they go here.
  Result<StrippedPicture> stripped = StripPictureMetadata(bytes);
  if (!stripped.ok()) return Error::Msg("thumbnail of " + source + ": " + stripped.err.message());
  if (Error e = vips::WriteInPlace(target, stripped.value.bytes)) return e;
  return PictureSize{vips_image_get_width(thumb.get()), vips_image_get_height(thumb.get())};
}

}  // namespace helpers
