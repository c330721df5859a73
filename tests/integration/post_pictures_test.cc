// Stored pictures inside a post, on a running site: each is offered as its
// thumbnails and itself by width, with its size and lazy loading after the
// first; an image from elsewhere, or of a file that is no picture, stays as
// the post wrote it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing_support::Fetch;

// Uploads a wide picture, a small one and plain words to a fresh site, adds one post that shows
// all three and an image from elsewhere, and compares the rendered page with the exact tags
// expected. The identifiers read back from the database join the steps: they go into the post's
// Markdown, the expected tags and the last requests.
TEST(PostPictures, StoredPicturesAreSizedAndOthersStayAsWritten) {
  testing_support::ServerProcess server;
  const testing_support::Admin admin = testing_support::LoginAdmin(server.StartSite());
  for (const std::string& bytes : {testing_support::PngPicture(1600, 900),
                                   testing_support::PngPicture(300, 200), std::string("words")}) {
    ASSERT_EQ(testing_support::Upload(admin, {.file = bytes, .title = "t", .description = "d"}).status, 200);
  }
  // The indexes below need the identifiers in upload order: ids[0] is the 1600x900 picture, ids[1]
  // the 300x200 one, ids[2] the words.
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 3u);
  const std::string& wide = ids[0];
  const std::string& small = ids[1];
  const std::string& words = ids[2];
  const std::string body = "![The harbour](/api/v1/images/" + wide + ")\n\n![A boat](/api/v1/images/" +
                           small + " \"Small\")\n\n![Notes](/api/v1/images/" + words +
                           ")\n\n![Elsewhere](https://example.org/x.png)\n";
  ASSERT_EQ(testing_support::AddPost(admin, {.title = "Pictures", .body = body, .category = "blog"}).status,
            200);
  const std::vector<std::string> posts =
      testing_support::StoredPostIds(server.work().File("sqlite.db"), "blog");
  ASSERT_EQ(posts.size(), 1u);

  const testing_support::FetchResult page = Fetch("GET", server.url() + "/writing/" + posts[0]);
  ASSERT_EQ(page.status, 200);
  const std::string sizes = " sizes=\"calc(80vw - 2rem)\"";
  // At 1600 pixels the picture is wider than both thumbnails, 480 and 960, so both are listed
  // before the file itself. It comes first in the post, so its tag has no loading attribute.
  EXPECT_THAT(page.body, HasSubstr("<img src=\"/api/v1/thumbs/" + wide + "\" srcset=\"/api/v1/thumbs/" +
                                   wide + " 480w, /api/v1/thumbs2x/" + wide + " 960w, /api/v1/images/" +
                                   wide + " 1600w\"" + sizes +
                                   " width=\"1600\" height=\"900\" decoding=\"async\" "
                                   "alt=\"The harbour\">"));
  // A picture 300 pixels wide is narrower than the 480 thumbnail, so the srcset states its own
  // width and ends after one entry.
  EXPECT_THAT(page.body, HasSubstr("<img src=\"/api/v1/thumbs/" + small + "\" srcset=\"/api/v1/thumbs/" +
                                   small + " 300w\"" + sizes +
                                   " width=\"300\" height=\"200\" loading=\"lazy\" decoding=\"async\" "
                                   "alt=\"A boat\" title=\"Small\">"));
  // The words were accepted as an upload but have no width or height to state, so only src and alt
  // remain.
  EXPECT_THAT(page.body, HasSubstr("<img src=\"/api/v1/images/" + words + "\" alt=\"Notes\">"));
  EXPECT_THAT(page.body, HasSubstr("<img src=\"https://example.org/x.png\" alt=\"Elsewhere\">"));
  // Every file the srcset names is there.
  for (const std::string& path :
       {"/api/v1/thumbs/" + wide, "/api/v1/thumbs2x/" + wide, "/api/v1/thumbs/" + small}) {
    // The status must be exactly 200; a redirect to the full image would not do.
    EXPECT_EQ(Fetch("GET", server.url() + path).status, 200) << path;
  }
}

}  // namespace
