#include "helpers/pictures/thumbnail.h"

#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "helpers/base/files.h"
#include "helpers/base/log.h"
#include "helpers/pictures/picture_protocol.h"

namespace helpers {

namespace {

// The loaders we trust with uploaded bytes, by the class name libvips
// reports for a file.
constexpr std::string_view kLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                         "VipsForeignLoadGif"};

Error StartVips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (VIPS_INIT("brisel") != 0) return;
    // Its warnings about damaged files would flood standard error; the
    // failures that matter come back as errors.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_concurrency_set(1);
    vips_block_untrusted_set(TRUE);
    started = true;
  });
  if (!started) return Error::Msg("libvips could not start");
  return {};
}

// libvips keeps its error text per process; take it and clear it.
Error VipsError(std::string_view what) {
  std::string text(vips_error_buffer());
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return Error::Msg(std::string(what) + (text.empty() ? "" : ": " + text));
}

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

bool TrustedLoader(const char* name) {
  if (name == nullptr) return false;
  for (std::string_view loader : kLoaders) {
    if (std::string_view(name).starts_with(loader)) return true;
  }
  return false;
}

// The header of a picture we are willing to decode.
Result<PictureSize> ReadHeader(const std::string& path) {
  if (Error e = StartVips()) return e;
  const char* loader = vips_foreign_find_load(path.c_str());
  if (!TrustedLoader(loader)) {
    vips_error_clear();
    return ErrNotPicture;
  }
  ImagePtr image(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!image) {
    vips_error_clear();
    return ErrNotPicture;
  }
  const int width = vips_image_get_width(image.get());
  const int height = vips_image_get_height(image.get());
  const int pages = vips_image_get_n_pages(image.get());
  if (width <= 0 || height <= 0 || pages > kMaxPages ||
      static_cast<std::int64_t>(width) * height > kMaxPixels) {
    return ErrNotPicture;
  }
  // Orientations 5 to 8 turn the picture a quarter.
  if (vips_image_get_orientation(image.get()) >= 5) return PictureSize{height, width};
  return PictureSize{width, height};
}

}  // namespace

Result<PictureSize> ProbePicture(const std::string& path) { return ReadHeader(path); }

Result<PictureSize> WriteThumbnail(const std::string& source, const std::string& target, int width) {
  Result<PictureSize> original = ReadHeader(source);
  if (!original.ok()) return original.err;
  const PictureSize size = ThumbnailSize(original.value, width);

  VipsImage* made = nullptr;
  // Shrinking on load keeps a large JPEG from ever being decoded whole;
  // FORCE gives exactly the size computed above.
  if (vips_thumbnail(source.c_str(), &made, size.width, "height", size.height, "size", VIPS_SIZE_FORCE,
                     "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    LogError(VipsError("thumbnail of " + source).message());
    return ErrNotPicture;
  }
  ImagePtr thumb(made);
  // The pixels are decoded while encoding, so a picture that breaks off
  // inside fails here: it is no picture we can show.
  void* encoded = nullptr;
  std::size_t encoded_size = 0;
  if (vips_webpsave_buffer(thumb.get(), &encoded, &encoded_size, "Q", 80, "strip", TRUE, nullptr) != 0) {
    LogError(VipsError("thumbnail of " + source).message());
    return ErrNotPicture;
  }
  const std::string bytes(static_cast<const char*>(encoded), encoded_size);
  g_free(encoded);

  static std::atomic<unsigned> counter{0};
  const std::string temp = ThumbnailTempPrefix(target, ::getpid()) +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  if (Error e = WriteNewFile(temp, bytes)) return e;
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    Error e = Error::Msg("rename " + temp + ": " + std::strerror(errno));
    ::unlink(temp.c_str());
    return e;
  }
  return PictureSize{vips_image_get_width(thumb.get()), vips_image_get_height(thumb.get())};
}

}  // namespace helpers
