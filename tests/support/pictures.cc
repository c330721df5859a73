/*
 * Makes test images in memory with libvips, builds one PNG by hand, and reads facts or pixels back
 * out of encoded bytes. The functions that use libvips call Start first, and the encoders share
 * one striped source image. Making a picture throws with libvips' error text, whereas Inspect and
 * Pixels treat unreadable bytes as an ordinary result and clear the error.
 */
#include "support/pictures.h"

#include <vips/vips.h>

#include <cstdint>
#include <stdexcept>

namespace testing_support {
namespace {

// Repeated calls are fine: libvips does its set-up once and returns 0 after that.
void Start() {
  if (VIPS_INIT("brisel-tests") != 0) throw std::runtime_error("libvips could not start");
}

// Stripes, so that encoders have something to encode.
VipsImage* stripes(int width, int height) {
  VipsImage* x = nullptr;
  VipsImage* rgb = nullptr;
  // Each pixel of this image holds its own coordinates: band 0 is x, band 1 is y.
  if (vips_xyz(&x, width, height, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  VipsImage* bands[3] = {nullptr, nullptr, nullptr};
  vips_extract_band(x, &bands[0], 0, nullptr);
  vips_extract_band(x, &bands[1], 1, nullptr);
  vips_extract_band(x, &bands[2], 0, nullptr);
  // The joined bands are x, y, x, so the pixel at x = 10, y = 3 becomes (10, 3, 10).
  vips_bandjoin(bands, &rgb, 3, nullptr);
  // The joined image holds its own references to its inputs, so these can be dropped before any
  // pixel is computed.
  for (VipsImage* b : bands) g_object_unref(b);
  g_object_unref(x);
  VipsImage* bytes = nullptr;
  // The cast clips at 255: x = 300 gives 255, so the red and blue bands stay flat from column 255
  // on. The caller owns the returned image.
  vips_cast_uchar(rgb, &bytes, nullptr);
  g_object_unref(rgb);
  return bytes;
}

// Takes over a buffer that libvips allocated: copies it, then frees it.
std::string take(void* buffer, std::size_t size) {
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // The bracket is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch. For "IEND" the result is 0xAE426082.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores numbers: 640 becomes 00 00 02 80.
std::string bigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length counts the data alone, but the checksum covers type and data. An empty IEND is thus 4
// + 4 + 0 + 4 = 12 bytes.
std::string chunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

}  // namespace

std::string PngPicture(int width, int height) {
  Start();
  VipsImage* image = stripes(width, height);
  void* buffer = nullptr;
  std::size_t size = 0;
  const int rc = vips_pngsave_buffer(image, &buffer, &size, nullptr);
  // Released before the check, so that the throw doesn't leak it.
  g_object_unref(image);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  return take(buffer, size);
}

std::string JpegPicture(int width, int height, int orientation) {
  Start();
  VipsImage* image = stripes(width, height);
  VipsImage* copy = nullptr;
  // Metadata should be set on a private copy, since libvips may share an image between users.
  vips_copy(image, &copy, nullptr);
  g_object_unref(image);
  vips_image_set_int(copy, VIPS_META_ORIENTATION, orientation);
  void* buffer = nullptr;
  std::size_t size = 0;
  const int rc = vips_jpegsave_buffer(copy, &buffer, &size, nullptr);
  g_object_unref(copy);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  return take(buffer, size);
}

std::string PngHeaderOnly(unsigned width, unsigned height) {
  // The explicit lengths here and below matter: the literals hold zero bytes, at which a plain C
  // string would end.
  const std::string ihdr = bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // An IDAT of a zlib stream that stops at once: a decoder would want
  // width × height × 3 bytes from it.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) + chunk("IEND", "");
}

Picture Inspect(const std::string& bytes) {
  Start();
  Picture picture;
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    vips_error_clear();
    // No loader claims the bytes, so the defaults go back with an empty format. When a loader is
    // found but can't open them, the format is set and the sizes stay 0.
    return picture;
  }
  picture.format = loader;
  // Pixels are decoded on demand, so damage further into the data may go unnoticed here; Pixels
  // forces the decoding.
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) {
    vips_error_clear();
    return picture;
  }
  picture.width = vips_image_get_width(image);
  picture.height = vips_image_get_height(image);
  picture.orientation = vips_image_get_orientation(image);
  picture.exif = vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0;
  picture.xmp = vips_image_get_typeof(image, VIPS_META_XMP_NAME) != 0;
  picture.icc = vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
  g_object_unref(image);
  return picture;
}

std::string SrgbProfile() {
  Start();
  VipsBlob* blob = nullptr;
  if (vips_profile_load("srgb", &blob, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  std::size_t size = 0;
  // The data belongs to the blob, so it is copied before the blob is released.
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

std::string Pixels(const std::string& bytes) {
  Start();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) {
    vips_error_clear();
    return "";
  }
  std::size_t size = 0;
  // This runs the whole decode. A 4 × 2 picture with three 8-bit bands gives 24 bytes.
  void* memory = vips_image_write_to_memory(image, &size);
  g_object_unref(image);
  if (memory == nullptr) {
    vips_error_clear();
    return "";
  }
  return take(memory, size);
}

}  // namespace testing_support
