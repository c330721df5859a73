// Stored pictures inside posts: an image whose address is a stored
// picture's ("/api/v1/images/<name>") is offered to the browser as its
// thumbnails and the picture itself, by width, and laid out at the
// picture's size. Sizes come from the thumbnail store, which reads a
// picture's header once and remembers it; no picture is decoded here.
// Thread-safe as the thumbnail store is.
#pragma once

#include <optional>
#include <string_view>

#include "helpers/markdown/markdown_pictures.h"
#include "helpers/pictures/thumbnail_store.h"

namespace controller {

// nullopt for any other address, and for a stored file that is no picture
// we decode (it stays as the post wrote it).
std::optional<helpers::SizedPicture> StoredPostPicture(helpers::ThumbnailStore& thumbnails,
                                                       std::string_view src);

}  // namespace controller
