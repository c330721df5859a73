/*
 * Starts libvips once per process, reads picture headers from a file or from bytes, and writes
 * finished files. Both ReadHeader forms first ask libvips which loader fits, refuse one outside
 * the list before opening anything, and let describe apply the size limits. Refusals empty
 * libvips' error buffer, which LastError otherwise turns into a message.
 */
#include "helpers/pictures/vips_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "helpers/base/files.h"
#include "helpers/pictures/picture_protocol.h"
#include "helpers/pictures/thumbnail.h"

namespace helpers::vips {
namespace {

// The loaders we trust with uploaded bytes, by the class name libvips
// reports for a file (a buffer's loader adds "Buffer").
constexpr std::string_view kLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                         "VipsForeignLoadGif"};

bool trustedLoader(const char* name) {
  if (name == nullptr) return false;
  for (std::string_view loader : kLoaders) {
    // A prefix match lets one entry cover the file and buffer forms, such as
    // VipsForeignLoadJpegFile and VipsForeignLoadJpegBuffer.
    if (std::string_view(name).starts_with(loader)) return true;
  }
  return false;
}

Result<Header> describe(VipsImage* image) {
  if (image == nullptr) {
    vips_error_clear();
    return ErrNotPicture;
  }
  const ImagePtr owned(image);
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  const int pages = vips_image_get_n_pages(image);
  // The product needs 64 bits: 50000 by 50000 is 2.5 billion, past what a 32-bit int holds, and
  // could otherwise slip under kMaxPixels.
  if (width <= 0 || height <= 0 || pages > kMaxPages ||
      static_cast<std::int64_t>(width) * height > kMaxPixels) {
    return ErrNotPicture;
  }
  // A stored 4000 by 3000 picture with orientation 6 is shown as 3000 by 4000; `stored` keeps the
  // file's own order.
  Header header{.stored = {width, height}, .shown = {width, height}, .pages = pages};
  // Orientations 5 to 8 turn the picture a quarter.
  if (vips_image_get_orientation(image) >= 5) header.shown = PictureSize{height, width};
  return header;
}

}  // namespace

Error Start() {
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

Error LastError(std::string_view what) {
  // Copied before the clearing, without which this text would also turn up in the next failure's
  // message.
  std::string text(vips_error_buffer());
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return Error::Msg(std::string(what) + (text.empty() ? "" : ": " + text));
}

Result<Header> ReadHeader(const std::string& path) {
  if (Error e = Start()) return e;
  if (!trustedLoader(vips_foreign_find_load(path.c_str()))) {
    vips_error_clear();
    return ErrNotPicture;
  }
  // Opening reads the header and leaves pixels until they are asked for, so describe can refuse a
  // huge picture cheaply.
  return describe(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
}

Result<Header> ReadHeader(std::string_view bytes) {
  if (Error e = Start()) return e;
  if (!trustedLoader(vips_foreign_find_load_buffer(bytes.data(), bytes.size()))) {
    vips_error_clear();
    return ErrNotPicture;
  }
  // libvips does not copy `bytes`; describe frees the image before returning, so they need to live
  // only through this call.
  return describe(
      vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
}

Error WriteInPlace(const std::string& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep temporary names apart between processes and threads
  // writing the same target; relaxed order is enough because only distinct numbers matter.
  const std::string temp = ThumbnailTempPrefix(target, ::getpid()) +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  return ReplaceFileDurably(temp, target, bytes);
}

}  // namespace helpers::vips
