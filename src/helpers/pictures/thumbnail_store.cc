/*
 * Answers how large a picture and its two thumbnails are, and makes a thumbnail file that is
 * missing, asking the decoder only when memory holds no answer. Ensure starts with Describe, which
 * checks the name, looks in both maps through remembered, tests the file, and only then probes it
 * and hands the outcome to learn. The lock covers the map accesses but not the decoder's work, so
 * two threads can ask about one picture at once.
 */
#include "helpers/pictures/thumbnail_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include "helpers/base/ascii.h"
#include "helpers/base/files.h"

namespace helpers {
namespace {

const Error kUnknown = Error::Msg("unknown");

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when `name` is a file the server would serve from `dir`: a regular
// file, not behind a symlink that leads out of `dir`.
bool isServedFile(const std::string& dir, const std::string& name) {
  Result<int> fd = OpenBeneath(dir, name);
  if (!fd.ok()) return false;
  ::close(fd.value);
  return true;
}

}  // namespace

bool ThumbnailStore::IsPictureName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = IsAsciiAlnum(c) || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ThumbnailStore::ThumbnailName(std::string_view picture_name, Kind kind) {
  if (kind == Kind::kLarge) {
    return std::string(picture_name) + ".thumb" + std::to_string(kLargeThumbnailWidth) + ".webp";
  }
  return std::string(picture_name) + ".thumb.webp";
}

Result<ThumbnailStore::Sizes> ThumbnailStore::remembered(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = known_.find(key);
  if (found != known_.end()) return found->second;
  auto retry = retries_.find(key);
  // A retry whose time has passed stays in the map while the picture counts as unknown again, so
  // its tries keep adding up.
  if (retry != retries_.end() && Clock::now() < retry->second.until) return ErrNotPicture;
  return kUnknown;
}

void ThumbnailStore::learn(const std::string& key, const Result<Sizes>& sizes, std::uint64_t ended_before) {
  // ErrNotPicture looks the same whether the child answered it or died, so the count tells them
  // apart. It covers the whole worker: an end on another thread's picture in between also makes
  // this a retry instead of a final answer.
  const bool decoder_ended = sizes.err == ErrNotPicture && worker_.EndedOnPictures() != ended_before;
  if (!decoder_ended) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      retries_.erase(key);
    }
    return remember(key, sizes);
  }
  std::lock_guard<std::mutex> lock(mu_);
  Retry& retry = retries_[key];
  // With kRetries at 3, the first three ends give waits of 1, 2 and 4 times retry_after_ (10, 20
  // and 40 minutes by default); the fourth puts ErrNotPicture in known_.
  if (++retry.tries > kRetries) {
    retries_.erase(key);
    if (known_.size() >= kMaxRemembered) known_.clear();
    known_.insert_or_assign(key, sizes);
    return;
  }
  if (retries_.size() > kMaxRemembered) retries_.clear();
  retry.until = Clock::now() + retry_after_ * (1 << (retry.tries - 1));
}

void ThumbnailStore::remember(const std::string& key, const Result<Sizes>& sizes) {
  // Other errors, such as a child that could not start, say nothing about the picture, so they are
  // dropped and the next call asks again.
  if (!sizes.ok() && !(sizes.err == ErrNotPicture)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (known_.size() >= kMaxRemembered) known_.clear();
  known_.insert_or_assign(key, sizes);
}

Result<ThumbnailStore::Sizes> ThumbnailStore::Describe(const std::string& dir, const std::string& name) {
  if (!IsPictureName(name)) return ErrNotPicture;
  const std::string path = dir + "/" + name;
  Result<Sizes> sizes = remembered(path);
  if (!(sizes.err == kUnknown)) return sizes;
  if (!isServedFile(dir, name)) return Error::Msg("open " + name + ": no such picture");
  const std::uint64_t ended_before = worker_.EndedOnPictures();
  Result<PictureSize> picture = worker_.Probe(path);
  if (picture.ok()) {
    sizes = Sizes{picture.value, ThumbnailSize(picture.value),
                  ThumbnailSize(picture.value, kLargeThumbnailWidth)};
  } else {
    sizes = picture.err;
  }
  learn(path, sizes, ended_before);
  return sizes;
}

Result<ThumbnailStore::Sizes> ThumbnailStore::Ensure(const std::string& dir, const std::string& name,
                                                     Kind kind) {
  Result<Sizes> sizes = Describe(dir, name);
  if (!sizes.ok()) return sizes;
  const std::string thumbnail = dir + "/" + ThumbnailName(name, kind);
  if (isRegularFile(thumbnail)) return sizes;
  const std::uint64_t ended_before = worker_.EndedOnPictures();
  Result<PictureSize> made = worker_.Thumbnail(dir + "/" + name, thumbnail, kind == Kind::kLarge);
  // Describe may have stored good sizes from the header alone; when the child answers that the
  // pixels do not decode, learn replaces them with ErrNotPicture.
  if (made.err == ErrNotPicture) learn(dir + "/" + name, made.err, ended_before);  // its pixels are broken
  if (!made.ok()) return made.err;
  return sizes;
}

}  // namespace helpers
