// Gallery thumbnails on a running site: made at upload, or at their first
// request for a picture that has none; shown with their size and a srcset;
// and a file that is no picture still uploads and is shown as it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::Inspect;

// These tests check what the site does with pictures against one real server, started once for the
// suite and given three uploads: a wide PNG, a small JPEG and plain text. The ids are read back
// from its database, and each test picks its upload by position in that shared list. What the
// tests see comes from two sides: answers over HTTP and files in the server's work directory. One
// test adds a fourth upload, which the shared list does not take in, so the positions stay valid
// whatever order the tests run in.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class ThumbnailsTest : public testing::Test {
 protected:
  // The server must be up before the login, and the login must come before the uploads, which need
  // the admin session. A failed assertion leaves this function early, with the ids unset or
  // incomplete.
  static void SetUpTestSuite() {
    server_ = new testing_support::ServerProcess;
    admin_ = new testing_support::Admin(testing_support::LoginAdmin(server_->StartSite()));
    const testing_support::Admin& admin = *admin_;
    // Uploaded in this order, so the store's row order tells them apart.
    const std::string uploads[] = {testing_support::PngPicture(1000, 600),
                                   testing_support::JpegPicture(300, 200),
                                   std::string("plain words, no picture")};
    for (const std::string& bytes : uploads) {
      ASSERT_EQ(testing_support::Upload(admin, {.file = bytes, .title = "t", .description = "d"}).status,
                200);
    }
    ids_ = testing_support::StoredImageIds(server_->work().File("sqlite.db"));
    ASSERT_EQ(ids_.size(), 3u);
  }
  static void TearDownTestSuite() {
    delete admin_;
    delete server_;
  }

  static FetchResult Get(const std::string& path) { return Fetch("GET", server_->url() + path); }
  // Path of the smaller thumbnail only; the larger one ends in .thumb960.webp.
  static std::string ThumbFile(const std::string& id) {
    return server_->work().File("images/" + id + ".thumb.webp");
  }

  static testing_support::ServerProcess* server_;
  static testing_support::Admin* admin_;
  static std::vector<std::string> ids_;  // png, jpeg, text
};

testing_support::ServerProcess* ThumbnailsTest::server_ = nullptr;
testing_support::Admin* ThumbnailsTest::admin_ = nullptr;
std::vector<std::string> ThumbnailsTest::ids_;

TEST_F(ThumbnailsTest, UploadedPicturesHaveAWebpThumbnailOfTheRightSize) {
  // The height follows the width: 1000x600 at width 480 gives 600 * 480 / 1000 = 288, and at width
  // 960 it gives 576. The 300x200 picture is narrower than both limits and is never enlarged, so
  // both routes give it at its own size.
  const struct {
    std::size_t upload;
    int width;
    int height;
    const char* route;
    const char* file;
  } cases[] = {{0, 480, 288, "/api/v1/thumbs/", ".thumb.webp"},
               {1, 300, 200, "/api/v1/thumbs/", ".thumb.webp"},
               {0, 960, 576, "/api/v1/thumbs2x/", ".thumb960.webp"},
               {1, 300, 200, "/api/v1/thumbs2x/", ".thumb960.webp"}};
  for (const auto& c : cases) {
    const std::string& id = ids_[c.upload];
    SCOPED_TRACE(c.route + id);
    // Looked for before the request below, because a request can itself make a missing thumbnail
    // and would hide that the upload had not.
    EXPECT_TRUE(Exists(server_->work().File("images/" + id + c.file))) << "made at upload";
    const FetchResult thumb = Get(c.route + id);
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.Header("Content-Type"), "image/webp");
    const testing_support::Picture picture = Inspect(thumb.body);
    EXPECT_THAT(picture.format, HasSubstr("Webp"));
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
  }
}

TEST_F(ThumbnailsTest, GalleryShowsThumbnailsWithTheirSizeAndLinksToTheOriginals) {
  const FetchResult gallery = Get("/digital");
  ASSERT_EQ(gallery.status, 200);
  const std::string& png = ids_[0];
  EXPECT_THAT(gallery.body, HasSubstr("src=\"/api/v1/thumbs/" + png + "\""));
  // Each candidate carries its real width, the original's 1000 included, so a browser can choose
  // by the space it has.
  EXPECT_THAT(gallery.body, HasSubstr("srcset=\"/api/v1/thumbs/" + png + " 480w, /api/v1/thumbs2x/" + png +
                                      " 960w, /api/v1/images/" + png + " 1000w\""));
  EXPECT_THAT(gallery.body, HasSubstr("width=\"480\" height=\"288\""));
  EXPECT_THAT(gallery.body, HasSubstr("href=\"/api/v1/images/" + png + "\""));
  // A picture no wider than its thumbnail is offered once.
  const std::string& jpeg = ids_[1];
  // The closing quote right after 300w is what proves that no second candidate follows.
  EXPECT_THAT(gallery.body, HasSubstr("srcset=\"/api/v1/thumbs/" + jpeg + " 300w\""));
  EXPECT_THAT(gallery.body, HasSubstr("width=\"300\" height=\"200\""));
}

TEST_F(ThumbnailsTest, AFileThatIsNoPictureIsStoredAndShownAsItIs) {
  const std::string& text = ids_[2];
  EXPECT_FALSE(Exists(ThumbFile(text)));
  const FetchResult original = Get("/api/v1/images/" + text);
  EXPECT_EQ(original.status, 200);
  EXPECT_EQ(original.body, "plain words, no picture");

  const FetchResult gallery = Get("/digital");
  EXPECT_THAT(gallery.body, HasSubstr("<img src=\"/api/v1/images/" + text + "\""));
  EXPECT_THAT(gallery.body, Not(HasSubstr("/api/v1/thumbs/" + text)));
  // Asked for anyway, either thumbnail leads to the file itself.
  for (const char* route : {"/api/v1/thumbs/", "/api/v1/thumbs2x/"}) {
    // The redirect itself is checked here, so the fetch must hand back the 302 and not the file it
    // leads to.
    const FetchResult thumb = Get(route + text);
    EXPECT_EQ(thumb.status, 302) << route;
    EXPECT_EQ(thumb.Header("Location"), "/api/v1/images/" + text) << route;
  }
}

TEST_F(ThumbnailsTest, APictureWithoutAThumbnailGetsItsOwnAtTheFirstRequest) {
  // As for a picture stored before thumbnails existed: its thumbnail was
  // never asked for.
  ASSERT_EQ(testing_support::Upload(
                *admin_, {.file = testing_support::PngPicture(1000, 600), .title = "t", .description = "d"})
                .status,
            200);
  const std::vector<std::string> ids = testing_support::StoredImageIds(server_->work().File("sqlite.db"));
  // Counts on this being the only test that uploads: three shared ids plus one. Another test
  // adding a picture would break this sum.
  ASSERT_EQ(ids.size(), ids_.size() + 1);
  // Rows come in upload order, so the last id is the new picture's.
  const std::string& png = ids.back();
  // A result of 0 also proves that the upload had made the file, so its return below can only come
  // from a later request.
  ASSERT_EQ(::unlink(ThumbFile(png).c_str()), 0);
  // The page names the thumbnail's address even while the file is gone.
  EXPECT_THAT(Get("/digital").body, HasSubstr("src=\"/api/v1/thumbs/" + png + "\""));
  const FetchResult thumb = Get("/api/v1/thumbs/" + png);
  ASSERT_EQ(thumb.status, 200);
  EXPECT_EQ(Inspect(thumb.body).width, 480);
  // The thumbnail was written back to disk, not just made for this one answer.
  EXPECT_TRUE(Exists(ThumbFile(png)));
}

TEST_F(ThumbnailsTest, OnlyStoredPicturesHaveThumbnails) {
  // The second name matches a file that does lie in the images directory, yet it is no stored id,
  // so a file's existence is not enough. In the last two, %2F decodes to a slash and %0d%0a to a
  // line break, which would start a header of its own if the name were copied into one.
  for (const std::string& name :
       {std::string("00000000-0000-4000-8000-000000000000"), ids_[0] + ".thumb.webp", std::string(".."),
        std::string("..%2F.env"), std::string("%0d%0aX-Injected:%201")}) {
    for (const char* route : {"/api/v1/thumbs/", "/api/v1/thumbs2x/"}) {
      const FetchResult thumb = Get(route + name);
      EXPECT_EQ(thumb.status, 404) << route << name;
      EXPECT_FALSE(thumb.Header("X-Injected").has_value()) << route << name;
    }
  }
}

}  // namespace
