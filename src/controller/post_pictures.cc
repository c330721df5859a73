/*
 * Turns the address of a stored picture into its files with their widths, listed from narrow to
 * wide. The address must pass the prefix and name checks before the thumbnail store is asked for
 * sizes, and any failure there gives nullopt too, so callers see one kind of "no".
 */
#include "controller/post_pictures.h"

#include <string>

#include "helpers/base/image_store.h"

namespace controller {

namespace {

constexpr std::string_view kImages = "/api/v1/images/";

}  // namespace

std::optional<helpers::SizedPicture> StoredPostPicture(helpers::ThumbnailStore& thumbnails,
                                                       std::string_view src) {
  if (!src.starts_with(kImages)) return std::nullopt;
  const std::string name(src.substr(kImages.size()));
  const std::string dir = helpers::GetImageStore();
  if (dir.empty() || !helpers::ThumbnailStore::IsPictureName(name)) return std::nullopt;
  helpers::Result<helpers::ThumbnailStore::Sizes> sizes = thumbnails.Describe(dir, name);
  if (!sizes.ok()) return std::nullopt;
  const helpers::ThumbnailStore::Sizes& s = sizes.value;
  helpers::SizedPicture picture{.src = "/api/v1/thumbs/" + name,
                                .candidates = {{"/api/v1/thumbs/" + name, s.thumbnail.width}},
                                .width = s.picture.width,
                                .height = s.picture.height};
  // Each larger file only when it is wider than the one before.
  if (s.large.width > s.thumbnail.width)
    picture.candidates.push_back({"/api/v1/thumbs2x/" + name, s.large.width});
  // back() is the thumbnail when the large file was skipped. Widths 400, 800, 800 give two
  // candidates; 400, 400, 400 give one.
  if (s.picture.width > picture.candidates.back().width) {
    picture.candidates.push_back({std::string(kImages) + name, s.picture.width});
  }
  return picture;
}

}  // namespace controller
