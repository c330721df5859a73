// The running server with a decoder that crashes on one upload: the upload
// is stored and shown as it is, the server keeps serving, and the next
// picture gets its thumbnail from a new decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_picture_worker.h"
#include "support/http_client.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing_support::Fetch;
using testing_support::FetchResult;

TEST(PictureWorkerOnASite, ADecoderThatCrashesCostsOnlyThePictureThatCrashedIt) {
  testing_support::TempDir scripts;
  testing_support::ServerProcess server;
  testing_support::SiteOptions options;
  // Stored as they come, so that the crash comes with the thumbnail (one
  // that comes with the cleaning of an upload refuses the upload).
  options.process_env = {{"PICTURE_WORKER", testing_support::WriteFakePictureWorker(scripts)},
                         {"KEEP_PICTURE_METADATA", "on"}};
  const std::string url = server.StartSite(options);
  const testing_support::Admin admin = testing_support::LoginAdmin(url);

  ASSERT_EQ(testing_support::Upload(admin, {.file = "GIF89a CRASH", .title = "t", .description = "d"}).status,
            200);
  ASSERT_EQ(testing_support::Upload(
                admin, {.file = testing_support::PngPicture(1000, 600), .title = "t", .description = "d"})
                .status,
            200);
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(server.Running());

  const FetchResult gallery = Fetch("GET", url + "/digital");
  ASSERT_EQ(gallery.status, 200);
  EXPECT_THAT(gallery.body, HasSubstr("<img src=\"/api/v1/images/" + ids[0] + "\""));
  EXPECT_THAT(gallery.body, HasSubstr("src=\"/api/v1/thumbs/" + ids[1] + "\""));
  EXPECT_EQ(Fetch("GET", url + "/api/v1/thumbs/" + ids[0]).status, 302);
  const FetchResult thumb = Fetch("GET", url + "/api/v1/thumbs/" + ids[1]);
  ASSERT_EQ(thumb.status, 200);
  EXPECT_EQ(testing_support::Inspect(thumb.body).width, 480);

  EXPECT_TRUE(server.Running());
  // Once: the crash is remembered, so the picture is not tried again.
  const std::string log = server.Stderr();
  const std::string crashed = ids[0] + ": the decoder was killed by signal 11";
  EXPECT_THAT(log, HasSubstr(crashed));
  EXPECT_EQ(log.find(crashed), log.rfind(crashed)) << log;
}

}  // namespace
