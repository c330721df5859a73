// ThumbnailStore: the gallery's thumbnails, kept as files beside the
// pictures they show.
//
// The thumbnail of the picture stored as <dir>/<name> is <dir>/<name>.thumb.webp
// (kThumbnailWidth), its large one <dir>/<name>.thumb960.webp
// (kLargeThumbnailWidth); each is made on its own. Stored pictures are named by their identifier (letters, digits and "-"),
// so a thumbnail's name, which holds a ".", never meets a picture's; only
// such names are taken as pictures here.
//
// The pictures are read by the decoder program, through the store's own
// PictureWorker (picture_worker.h): a picture that ends the decoder counts
// as no picture. Pictures are written once and never changed, so what the store learns
// about one (its size, or that it is no picture we decode) is remembered
// for the life of the process, up to kMaxRemembered pictures; a missing or
// unreadable file is not remembered. That the decoder ended (crashed, hung,
// garbled) on a picture is remembered only for `retry_after`, then for
// twice as long, and so on: the picture is tried again kRetries times
// before it counts as no picture for good, since a decoder may end for
// reasons of its own (a loaded machine, memory). Safe to use from many threads at once:
// two threads making the same thumbnail at once both succeed, and the file
// holds one whole thumbnail.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "helpers/base/error.h"
#include "helpers/pictures/picture_size.h"
#include "helpers/pictures/picture_worker.h"

namespace helpers {

class ThumbnailStore {
 public:
  static constexpr std::size_t kMaxRemembered = 100000;

  static constexpr int kRetries = 3;
  static constexpr std::chrono::milliseconds kRetryAfter{10 * 60 * 1000};

  ThumbnailStore() = default;
  explicit ThumbnailStore(PictureWorker::Options worker, std::chrono::milliseconds retry_after = kRetryAfter)
      : worker_(std::move(worker)), retry_after_(retry_after) {}

  struct Sizes {
    PictureSize picture;    // as the original is shown
    PictureSize thumbnail;  // the thumbnail's file
    PictureSize large;      // the large thumbnail's file
  };

  // The thumbnails a picture has.
  enum class Kind { kThumbnail, kLarge };

  // True when `name` can name a stored picture: 1 to 64 letters, digits,
  // "-" and "_". Such a name is safe in a path, a URL and a header.
  static bool IsPictureName(std::string_view name);
  static std::string ThumbnailName(std::string_view picture_name, Kind kind = Kind::kThumbnail);

  // The sizes of the picture <dir>/<name> and of its thumbnail, whether or
  // not the thumbnail exists yet; reads the picture's header at most once.
  // ErrNotPicture for a file that we do not decode; the file error for a
  // missing one.
  Result<Sizes> Describe(const std::string& dir, const std::string& name);

  // As Describe, after making the file of the thumbnail of that kind when
  // it is missing.
  Result<Sizes> Ensure(const std::string& dir, const std::string& name, Kind kind = Kind::kThumbnail);

  // The decoder the store asks, for other work on pictures.
  PictureWorker& Worker() { return worker_; }

 private:
  using Clock = std::chrono::steady_clock;
  // A picture the decoder ended on: not asked again before `until`.
  struct Retry {
    Clock::time_point until;
    int tries = 0;
  };

  Result<Sizes> remembered(const std::string& key);
  void remember(const std::string& key, const Result<Sizes>& sizes);
  // `sizes` came from the decoder, which ended on pictures `ended_before`
  // times before it was asked: remembered as what it says.
  void learn(const std::string& key, const Result<Sizes>& sizes, std::uint64_t ended_before);

  PictureWorker worker_;
  const std::chrono::milliseconds retry_after_ = kRetryAfter;
  std::mutex mu_;
  std::unordered_map<std::string, Result<Sizes>> known_;  // by picture path
  std::unordered_map<std::string, Retry> retries_;        // by picture path
};

}  // namespace helpers
