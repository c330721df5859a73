// Stored pictures in a post: an image whose address the lookup knows gets
// its files by width and its size; every other image stays as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/markdown/markdown.h"

namespace helpers {
namespace {

// Knows /p/wide (1600 × 900: two thumbnails and itself) and /p/small
// (300 × 200: one file), and records what it was asked.
struct FakePictures {
  std::vector<std::string> asked;
  PictureLookup Lookup() {
    return [this](std::string_view src) -> std::optional<SizedPicture> {
      asked.emplace_back(src);
      if (src == "/p/wide")
        return SizedPicture{"/t/wide", {{"/t/wide", 480}, {"/t2/wide", 960}, {"/p/wide", 1600}}, 1600, 900};
      if (src == "/p/small") return SizedPicture{"/t/small", {{"/t/small", 300}}, 300, 200};
      return std::nullopt;
    };
  }
};

const std::string kWide =
    "<img src=\"/t/wide\" srcset=\"/t/wide 480w, /t2/wide 960w, /p/wide 1600w\" sizes=\"calc(80vw - 2rem)\" width=\"1600\" height=\"900\"";
const std::string kSmall =
    "<img src=\"/t/small\" srcset=\"/t/small 300w\" sizes=\"calc(80vw - 2rem)\" width=\"300\" "
    "height=\"200\"";

TEST(MarkdownPictures, StoredPicturesAreSizedAndOthersStayAsWritten) {
  const struct {
    const char* markdown;
    std::string html;
  } cases[] = {
      {"![a wide view](/p/wide)", "<p>" + kWide + " decoding=\"async\" alt=\"a wide view\"></p>\n"},
      {"![one](/p/wide) ![two](/p/small)\n\n![three](/p/wide)",
       "<p>" + kWide + " decoding=\"async\" alt=\"one\"> " + kSmall +
           " loading=\"lazy\" decoding=\"async\" alt=\"two\"></p>\n<p>" + kWide +
           " loading=\"lazy\" decoding=\"async\" alt=\"three\"></p>\n"},
      {"![*emphasised* alt](/p/small \"The title\")",
       "<p>" + kSmall + " decoding=\"async\" alt=\"emphasised alt\" title=\"The title\"></p>\n"},
      {"![elsewhere](https://example.org/x.png)",
       "<p><img src=\"https://example.org/x.png\" alt=\"elsewhere\"></p>\n"},
      // An unknown picture before a known one leaves the known one eager.
      {"![x](/p/none) ![y](/p/small)",
       "<p><img src=\"/p/none\" alt=\"x\"> " + kSmall + " decoding=\"async\" alt=\"y\"></p>\n"},
      {"[![linked](/p/small)](/p/wide)",
       "<p><a href=\"/p/wide\">" + kSmall + " decoding=\"async\" alt=\"linked\"></a></p>\n"},
  };
  for (const auto& c : cases) {
    FakePictures pictures;
    EXPECT_EQ(MdToHTML(c.markdown, pictures.Lookup()), c.html) << c.markdown;
  }
}

TEST(MarkdownPictures, OnlyPlainAddressesAreLookedUpAndNothingWithoutALookup) {
  FakePictures pictures;
  // An address spelled with an entity is left as written.
  EXPECT_EQ(MdToHTML("![a](/p/wi&#100;e)", pictures.Lookup()), MdToHTML("![a](/p/wi&#100;e)"));
  EXPECT_TRUE(pictures.asked.empty());
  EXPECT_EQ(MdToHTML("![a](/p/wide)"), "<p><img src=\"/p/wide\" alt=\"a\"></p>\n");
}

}  // namespace
}  // namespace helpers
