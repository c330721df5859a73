// A gallery picture has a page of its own, which the gallery's caption
// opens within the page: its title, its description, the picture sized for
// the screen and a link to the original file.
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
using testing::Not;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;

TEST(OwnerGalleryTest, APictureHasAPageOfItsOwn) {
  ServerProcess server;
  const Admin admin = testing_support::LoginAdmin(server.StartSite());
  ASSERT_EQ(testing_support::Upload(admin, {.file = testing_support::PngPicture(900, 600),
                                            .title = "Dusk & <dawn>",
                                            .description = "Over the bay",
                                            .file_name = "dusk.png"})
                .status,
            200);
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 1u);
  const std::string page_path = "/digital/" + ids[0];

  // The gallery's caption keeps its link to the file for a page without
  // scripts, and opens the picture's page through htmx.
  const FetchResult gallery = Fetch("GET", admin.base + "/digital", {{"HX-Request", "true"}});
  EXPECT_THAT(gallery.body, HasSubstr("href=\"/api/v1/images/" + ids[0] + "\" hx-get=\"" + page_path + "\""));

  for (const testing_support::HeaderList& headers :
       {testing_support::HeaderList{}, testing_support::HeaderList{{"HX-Request", "true"}}}) {
    const FetchResult page = Fetch("GET", admin.base + page_path, headers);
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("<h1>Dusk &amp; &lt;dawn&gt;</h1>"));
    EXPECT_THAT(page.body, HasSubstr("Over the bay"));
    EXPECT_THAT(page.body, HasSubstr("<a href=\"/api/v1/images/" + ids[0] + "\">The original file</a>"));
    EXPECT_THAT(page.body, HasSubstr("srcset=\"/api/v1/thumbs/" + ids[0]));
    EXPECT_THAT(page.body, HasSubstr("width=\""));
  }
  EXPECT_EQ(Fetch("GET", admin.base + page_path, {{"HX-Request", "true"}}).Header("X-Page-Title"),
            "Dusk%20&%20<dawn>%20%C2%B7%20brisel");

  for (const char* unknown : {"/digital/00000000-0000-4000-8000-000000000000", "/digital/not-an-id"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(Fetch("GET", admin.base + unknown, {{"HX-Request", "true"}}).status, 404);
    const FetchResult browser = Fetch("GET", admin.base + unknown, {{"Accept", "text/html"}});
    EXPECT_EQ(browser.status, 404);
    EXPECT_THAT(browser.body, HasSubstr("<!DOCTYPE html>"));
  }
}

}  // namespace
