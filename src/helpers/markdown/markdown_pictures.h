// Pictures of the site's own inside a post, as the renderer offers them to
// the browser: the files to choose from by width, and the size to lay the
// picture out at before any of them arrives. The renderer knows nothing of
// where pictures are kept: its caller passes a lookup that answers for an
// image's address, from sizes already known (never by decoding a picture).
//
// Plain values. A lookup is called from the rendering thread; one shared
// by renderers on many threads must be safe to call from all of them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helpers {

struct PictureCandidate {
  std::string url;
  int width = 0;  // in pixels
};

struct SizedPicture {
  std::string src;                           // the file a browser without srcset loads
  std::vector<PictureCandidate> candidates;  // narrowest first
  int width = 0;                             // the picture as shown
  int height = 0;
};

// The sized picture an image's address names, or nullopt for an image to
// leave as it is.
using PictureLookup = std::function<std::optional<SizedPicture>(std::string_view src)>;

// How wide a post's picture is drawn at most: the post's column, which is
// at most 80% of the window (blogpost.html), less its padding. A phone of
// 390 CSS pixels draws it 280 wide, so at three device pixels per pixel
// the 960-pixel thumbnail is enough.
inline constexpr std::string_view kPostPictureSizes = "calc(80vw - 2rem)";

}  // namespace helpers
