// The picture metadata cleaner: any bytes. It must never read past them;
// a cleaned file is never longer than the input, names a format, keeps an
// orientation of 1 to 8, and cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helpers/pictures/picture_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)helpers::SniffPictureFormat(input);
  (void)helpers::ExifOrientation(input);
  helpers::Result<helpers::StrippedPicture> once = helpers::StripPictureMetadata(input);
  if (!once.ok()) return 0;
  const helpers::StrippedPicture& first = once.value;
  if (first.bytes.size() > input.size() || first.format == helpers::PictureFormat::kNone ||
      first.orientation < 1 || first.orientation > 8) {
    std::abort();
  }
  helpers::Result<helpers::StrippedPicture> twice = helpers::StripPictureMetadata(first.bytes);
  if (!twice.ok() || twice.value.bytes != first.bytes || twice.value.format != first.format) std::abort();
  return 0;
}
