// Image upload on the real server: both routes, parts that are missing and an
// image directory that is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/admin_site.h"

namespace admin_testing {
namespace {

// A site of its own with the defaults of AdminSite.
class AdminUploads : public AdminSite {};

// --- image upload ----------------------------------------------------------

// Picture bytes that look like a part's framing from inside. No picture
// format claims them (a picture would be cleaned of its metadata), so they
// are stored exactly as they came.
const std::string kPicture = std::string("\x89PNX\r\n\x1a\n\0\0\r\n--not-the-boundary\r\n\xff\xfe", 30);

// A mebibyte of varied bytes, every value among them: it arrives in many reads.
std::string LargePicture() {
  std::string bytes(1 << 20, '\0');
  unsigned state = 1;
  for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  return bytes;
}

TEST_F(AdminUploads, UploadStoresThePictureOnBothRoutes) {
  struct Case {
    const char* path;
    std::string title;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"/admin/images/upload", "Sunrise", kPicture},
      {"/admin/upload", "Dusk", kPicture},
      {"/admin/images/upload", "Nothing", ""},
      {"/admin/images/upload", "Large", LargePicture()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.title);
    FetchResult r =
        Upload(site_->admin(token_),
               {.file = c.bytes, .title = c.title, .description = "a short phrase about " + c.title}, c.path);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(StatusOf(r.body), kUpdated);

    auto rows = site_->Query("SELECT id, desc FROM images WHERE title = '" + c.title + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "a short phrase about " + c.title);
    FetchResult image = Fetch("GET", site_->url() + "/api/v1/images/" + rows[0][0]);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, c.bytes);
    FetchResult gallery = Fetch("GET", site_->url() + "/digital");
    EXPECT_THAT(gallery.body, HasSubstr("/api/v1/images/" + rows[0][0]));
    EXPECT_THAT(gallery.body, HasSubstr("'" + c.title + "'</p>"));
  }
}

TEST_F(AdminUploads, UploadWithoutAFilePartFailsAndStoresNothing) {
  const std::string file_under_another_name =
      "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nNo file\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"p.png\"\r\n\r\n" +
      kPicture + "\r\n--b--\r\n";
  const std::string before = site_->StoredState();
  const std::vector<std::pair<const char*, FetchResult>> answers = {
      {"text parts only", Upload(site_->admin(token_), {.title = "No file", .description = "d"})},
      // What a browser sends when no file was chosen.
      {"an empty file name", Upload(site_->admin(token_), {.file = "", .title = "No file", .file_name = ""})},
      {"file under another name", site_->Send("POST", "/admin/images/upload", token_, file_under_another_name,
                                              "multipart/form-data; boundary=b")},
      {"not a form", site_->Send("POST", "/admin/upload", token_, R"({"title":"json"})")},
  };
  for (const auto& [what, r] : answers) {
    SCOPED_TRACE(what);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(StatusOf(r.body).second, "red");
    EXPECT_THAT(StatusOf(r.body).first, testing::Ne(""));
  }
  EXPECT_EQ(site_->StoredState(), before);
}

TEST_F(AdminUploads, UploadIntoAMissingImageDirectoryFailsAndTheServerGoesOn) {
  const std::string dir = site_->ImageDir();
  const std::string parked = dir + ".parked";
  const std::string before = site_->StoredState();
  fs::rename(dir, parked);
  FetchResult r = Upload(site_->admin(token_), {.file = kPicture, .title = "Lost"});
  fs::rename(parked, dir);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(StatusOf(r.body).second, "red");
  EXPECT_THAT(StatusOf(r.body).first, HasSubstr("No such file or directory")) << r.body;
  EXPECT_EQ(site_->StoredState(), before);
  EXPECT_TRUE(site_->process().Running());
  EXPECT_EQ(Fetch("GET", site_->url() + "/").status, 200);
}

}  // namespace
}  // namespace admin_testing
