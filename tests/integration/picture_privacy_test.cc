// Pictures straight from a phone, uploaded to a running site: whatever the
// site answers with (the original, both thumbnails) holds no GPS position,
// EXIF, XMP or text, as PIL and exiftool read it; a turned picture comes
// back upright, and an upright JPEG keeps its pixels exactly. Files that
// can't be cleaned are refused; the owner's setting keeps everything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_picture_worker.h"
#include "support/http_client.h"
#include "support/picture_check.h"
#include "support/server_process.h"
#include "support/site_client.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing_support::CheckPictures;
using testing_support::Fetch;
using testing_support::FetchResult;

// The tests share one server and one set of uploads, made once for the suite. A test here must not
// leave a further picture stored, because the refusal test compares the stored count with
// kUploads.
class PicturePrivacyTest : public testing::Test {
 protected:
  // Inside the fixture this name hides the helper function Upload, so calls to that one are
  // written with testing_support:: in front.
  struct Upload {
    const char* file;
    const char* original_kind;  // how the original must compare with the upload
  };
  // The order matters: ids_ runs parallel to this list, and the upright JPEG test takes ids_[1]
  // for upright.jpg. New entries belong at the end.
  static constexpr Upload kUploads[] = {
      {"turned.jpg", "original"}, {"upright.jpg", "same"}, {"exif.png", "same"}, {"meta.webp", "same"}};

  // The order is fixed: the pictures must be made before they are read, and the server must be
  // started before the login.
  static void SetUpTestSuite() {
    files_ = new testing_support::TempDir;
    CheckPictures("make " + files_->path());
    server_ = new testing_support::ServerProcess;
    admin_ = new testing_support::Admin(testing_support::LoginAdmin(server_->StartSite()));
    for (const Upload& u : kUploads) {
      const FetchResult sent = testing_support::Upload(
          *admin_, {.file = files_->Read(u.file), .title = u.file, .description = "d"});
      ASSERT_EQ(sent.status, 200) << u.file << ": " << sent.body;
    }
    ids_ = testing_support::StoredImageIds(server_->work().File("sqlite.db"));
    // The tests index ids_ by position in kUploads, so a missing id has to stop the suite here.
    ASSERT_EQ(ids_.size(), std::size(kUploads));
  }
  static void TearDownTestSuite() {
    // Reverse order of creation. If the setup stopped early, the pointers not yet set are null and
    // delete does nothing.
    delete admin_;
    delete server_;
    delete files_;
  }

  // Static because googletest builds a new fixture object for every test, while these have to last
  // for the whole suite.
  static testing_support::TempDir* files_;
  static testing_support::ServerProcess* server_;
  static testing_support::Admin* admin_;
  static std::vector<std::string> ids_;  // in the order of kUploads
};

testing_support::TempDir* PicturePrivacyTest::files_ = nullptr;
testing_support::ServerProcess* PicturePrivacyTest::server_ = nullptr;
testing_support::Admin* PicturePrivacyTest::admin_ = nullptr;
std::vector<std::string> PicturePrivacyTest::ids_;

// Four uploads by three routes, so twelve answers are checked, each against the file it came from.
TEST_F(PicturePrivacyTest, NoAnswerHoldsMetadataAndEveryPictureIsUpright) {
  for (std::size_t i = 0; i < std::size(kUploads); ++i) {
    const Upload& u = kUploads[i];
    const struct {
      const char* route;
      const char* kind;
    } answers[] = {
        {"/api/v1/images/", u.original_kind}, {"/api/v1/thumbs/", "thumb"}, {"/api/v1/thumbs2x/", "thumb"}};
    for (const auto& a : answers) {
      SCOPED_TRACE(std::string(u.file) + " " + a.route);
      const FetchResult got = Fetch("GET", server_->url() + a.route + ids_[i]);
      ASSERT_EQ(got.status, 200);
      // The offset of a in the array gives the route's number, so the thumbs answer for turned.jpg
      // is saved as "turned.jpg.1". This works only while a is a reference into answers.
      const std::string name = std::string(u.file) + "." + std::to_string(&a - answers);
      files_->Write(name, got.body);
      EXPECT_EQ(CheckPictures("check " + files_->File(u.file) + " " + files_->File(name) + " " + a.kind),
                "{}\n");
    }
  }
}

TEST_F(PicturePrivacyTest, AnUprightJpegIsTheUploadWithItsMetadataCutOut) {
  const FetchResult got = Fetch("GET", server_->url() + "/api/v1/images/" + ids_[1]);
  ASSERT_EQ(got.status, 200);
  const std::string upload = files_->Read("upright.jpg");
  EXPECT_LT(got.body.size(), upload.size());
  // The coded picture, from the first quantisation table on, is untouched.
  const std::size_t tables = upload.find("\xFF\xDB");
  // Without the marker, substr below would throw instead of failing the test cleanly.
  ASSERT_NE(tables, std::string::npos);
  EXPECT_THAT(got.body, HasSubstr(upload.substr(tables)));
}

TEST_F(PicturePrivacyTest, FilesThatCannotBeCleanedAreRefusedAndNotStored) {
  std::string damaged = files_->Read("upright.jpg");
  damaged.resize(200);  // breaks off inside its EXIF segment
  const struct {
    const char* name;
    // A std::string, because the TIFF header holds zero bytes. It is built with an explicit length
    // of 8; without it the text would end after "II*".
    std::string bytes;
  } cases[] = {
      {"damaged jpeg", damaged},
      {"tiff", std::string("II*\0\x08\0\0\0", 8) + "GPS data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchResult sent =
        testing_support::Upload(*admin_, {.file = c.bytes, .title = "t", .description = "d"});
    EXPECT_EQ(sent.status, 422);
    EXPECT_THAT(sent.body, HasSubstr("The picture was not stored"));
  }
  // The count is still that of the suite's own uploads, so neither refused file left an entry.
  EXPECT_EQ(testing_support::StoredImageIds(server_->work().File("sqlite.db")).size(), std::size(kUploads));
}

// Has a server of its own, outside the fixture, because the worker is chosen through the
// environment when the site starts.
TEST(PictureCleaning, APictureThatEndsTheDecoderIsRefusedAndTheNextOneIsCleaned) {
  testing_support::TempDir scripts;
  testing_support::TempDir files;
  CheckPictures("make " + files.path());
  testing_support::ServerProcess server;
  testing_support::SiteOptions options;
  // The worker is written into scripts, which is declared before the server and so is removed only
  // after the server is gone.
  options.process_env = {{"PICTURE_WORKER", testing_support::WriteFakePictureWorker(scripts)}};
  const testing_support::Admin admin = testing_support::LoginAdmin(server.StartSite(options));
  // The bytes open with the GIF signature, as in "GIF89a CRASH GPS". Both words must lead to the
  // same refusal.
  for (const char* word : {"CRASH", "GARBLE"}) {
    const FetchResult sent = testing_support::Upload(
        admin, {.file = "GIF89a " + std::string(word) + " GPS", .title = "t", .description = "d"});
    EXPECT_EQ(sent.status, 422) << word;
    EXPECT_THAT(sent.body, HasSubstr("The picture was not stored")) << word;
  }
  // Nothing may be stored yet, so that ids[0] below is certain to be the good JPEG.
  EXPECT_TRUE(testing_support::StoredImageIds(server.work().File("sqlite.db")).empty());
  ASSERT_EQ(
      testing_support::Upload(admin, {.file = files.Read("upright.jpg"), .title = "t", .description = "d"})
          .status,
      200);
  // The server process itself must have outlived both failures.
  EXPECT_TRUE(server.Running());
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 1u);
  files.Write("answer", Fetch("GET", server.url() + "/api/v1/images/" + ids[0]).body);
  EXPECT_EQ(CheckPictures("check " + files.File("upright.jpg") + " " + files.File("answer") + " same"),
            "{}\n");
}

TEST(PictureMetadataSetting, KeepsTheUploadByteForByte) {
  testing_support::TempDir files;
  CheckPictures("make " + files.path());
  testing_support::ServerProcess server;
  testing_support::SiteOptions options;
  options.process_env = {{"KEEP_PICTURE_METADATA", "on"}};
  const testing_support::Admin admin = testing_support::LoginAdmin(server.StartSite(options));
  // The turned picture is the strictest choice: cleaning would alter its pixels as well as its
  // metadata.
  const std::string upload = files.Read("turned.jpg");
  ASSERT_EQ(testing_support::Upload(admin, {.file = upload, .title = "t", .description = "d"}).status, 200);
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 1u);
  const FetchResult kept = Fetch("GET", server.url() + "/api/v1/images/" + ids[0]);
  EXPECT_EQ(kept.body, upload);
  // The checker the other tests rely on finds what a kept picture holds.
  files.Write("kept", kept.body);
  // The file is compared with an identical copy, so what is reported comes from the metadata. It
  // shows that "{}" in the other tests is a real result.
  const std::string found =
      CheckPictures("check " + files.File("turned.jpg") + " " + files.File("kept") + " same");
  EXPECT_THAT(found, HasSubstr("\"exiftool_gps\""));
  EXPECT_THAT(found, HasSubstr("SERIAL-123456"));
}

}  // namespace
