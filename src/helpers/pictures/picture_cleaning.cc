/*
 * Writes a copy of a picture without its metadata and returns the size of what was written.
 * WriteCleanPicture reads the source once, strips those bytes and normally writes the result as it
 * is. A single-page picture other than a GIF whose orientation is not 1 goes through Upright
 * instead, which turns the pixels and encodes them again, because the stripped copy no longer
 * tells a viewer to turn it.
 */
#include "helpers/pictures/picture_cleaning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <string_view>

#include "helpers/base/files.h"
#include "helpers/pictures/picture_metadata.h"
#include "helpers/pictures/vips_session.h"

namespace helpers {
namespace {

// A WebP whose picture is coded losslessly: its first coded chunk is VP8L.
bool isLosslessWebp(std::string_view bytes) {
  // The chunks follow the 12-byte RIFF header; the bound keeps the eight header bytes of each
  // chunk readable.
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    const std::string_view name = bytes.substr(pos, 4);
    if (name == "VP8L") return true;
    if (name == "VP8 ") return false;
    // The size is little-endian. Going through unsigned char keeps bytes above 127 from being
    // sign-extended.
    const auto size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[pos + 4])) |
                      static_cast<std::size_t>(static_cast<unsigned char>(bytes[pos + 5])) << 8 |
                      static_cast<std::size_t>(static_cast<unsigned char>(bytes[pos + 6])) << 16 |
                      static_cast<std::size_t>(static_cast<unsigned char>(bytes[pos + 7])) << 24;
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    pos += 8 + size + (size & 1);
  }
  return false;
}

// The picture in `bytes` turned by its orientation and encoded again as
// `format`, its metadata (which libvips writes back) removed.
Result<std::string> Upright(std::string_view bytes, PictureFormat format) {
  // libvips does not copy this buffer and may decode it only while saving, so bytes must stay
  // alive until the encoding below is done.
  vips::ImagePtr image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) return vips::LastError("turning the picture upright");
  VipsImage* turned = nullptr;
  if (vips_autorot(image.get(), &turned, nullptr) != 0) return vips::LastError("turning the picture upright");
  const vips::ImagePtr upright(turned);
  void* encoded = nullptr;
  std::size_t size = 0;
  int rc = -1;
  switch (format) {
    case PictureFormat::kJpeg:
      // With subsampling off, encoding again does not reduce the colour resolution.
      rc = vips_jpegsave_buffer(upright.get(), &encoded, &size, "Q", kUprightJpegQuality, "subsample_mode",
                                VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr);
      break;
    case PictureFormat::kPng: rc = vips_pngsave_buffer(upright.get(), &encoded, &size, nullptr); break;
    case PictureFormat::kWebp:
      rc = isLosslessWebp(bytes)
               ? vips_webpsave_buffer(upright.get(), &encoded, &size, "lossless", TRUE, nullptr)
               : vips_webpsave_buffer(upright.get(), &encoded, &size, "Q", kUprightWebpQuality, nullptr);
      break;
    default: return Error::Msg("a picture of this format is not turned");
  }
  if (rc != 0) return vips::LastError("encoding the upright picture");
  const std::string out(static_cast<const char*>(encoded), size);
  // libvips allocates the encoded buffer with GLib, so it is released with g_free, once it has
  // been copied.
  g_free(encoded);
  Result<StrippedPicture> stripped = StripPictureMetadata(out);
  if (!stripped.ok()) return stripped.err;
  return std::move(stripped.value.bytes);
}

}  // namespace

Result<PictureSize> WriteCleanPicture(const std::string& source, const std::string& target) {
  Result<int> opened = [&]() -> Result<int> {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
    // checked on the descriptor, not the path, so the file checked is the file read.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return OsError("open", source, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Error::Msg("read " + source + ": not a regular file");
    }
    return fd;
  }();
  if (!opened.ok()) return opened.err;
  // From here the descriptor has an owner; before this the lambda has to close it by hand when it
  // fails.
  const FileDescriptor fd(opened.value);
  Result<std::string> bytes = ReadDescriptor(fd.get(), source);
  if (!bytes.ok()) return bytes.err;

  Result<StrippedPicture> stripped = StripPictureMetadata(bytes.value);
  if (!stripped.ok()) return stripped.err;
  Result<vips::Header> header = vips::ReadHeader(std::string_view(bytes.value));
  if (!header.ok()) return header.err;

  // Only the bytes are moved out; orientation and format are still read below.
  std::string out = std::move(stripped.value.bytes);
  const bool turn = stripped.value.orientation != 1 && header.value.pages == 1 &&
                    stripped.value.format != PictureFormat::kGif;
  if (turn) {
    // The original bytes go in, since vips_autorot needs the orientation that the stripped ones
    // have lost.
    Result<std::string> upright = Upright(bytes.value, stripped.value.format);
    if (!upright.ok()) return upright.err;
    out = std::move(upright.value);
  }
  // The target is touched only now, so a failure in a step above leaves it as it was.
  if (Error e = vips::WriteInPlace(target, out)) return e;
  // An animation kept its pixels as they were coded and lost the tag.
  return turn ? header.value.shown : header.value.stored;
}

}  // namespace helpers
