// Pictures stored before uploads were cleaned, cleaned on the owner's
// request through brisel-ctl: the report names each picture and what was
// done; afterwards no answer holds their metadata (kept answers included)
// and their thumbnails are made again; a second run changes nothing.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/picture_check.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing_support::CheckPictures;
using testing_support::Fetch;
using testing_support::FetchResult;

// An empty status equals neither 0 nor 1, so a run without an exit code fails the comparisons in
// both tests.
struct CtlRun {
  std::optional<int> status;
  std::string out;
};

// Runs the command-line tool as a second process against the site that is already running. It
// reaches the site by admin.base and acts under the session in admin.cookie, so the server must be
// up and logged in before the call.
CtlRun cleanPictures(const testing_support::Admin& admin) {
  testing_support::ServerProcess ctl;
  // The tool's path comes from BRISEL_CTL_BIN, which the test environment has to set.
  ctl.Start({"-cmd", "clean-pictures", "-cookie", admin.cookie, "-address", admin.base}, {},
            std::getenv("BRISEL_CTL_BIN"));
  CtlRun run;
  run.status = ctl.WaitExit(std::chrono::seconds(30));
  // Read after the wait, so that the report is complete.
  run.out = ctl.Stdout();
  return run;
}

// Lists the names that start with a dot, leaving out the directory's own "." and "..". A directory
// that can't be opened gives an empty list.
std::vector<std::string> hiddenFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      // Copied at once, because the next readdir may overwrite the entry.
      const std::string name = e->d_name;
      if (name.starts_with(".") && name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

TEST(PictureCleanup, StoredPicturesAreCleanedOnRequestAndReportedOneByOne) {
  testing_support::TempDir files;
  CheckPictures("make " + files.path());
  testing_support::ServerProcess server;
  const testing_support::Admin admin = testing_support::LoginAdmin(server.StartSite());
  // One upload for each line of the report: two JPEGs to be given old bytes, a PNG without
  // metadata and a text that is no picture. The same JPEG sent twice must still give two ids.
  const std::string uploads[] = {files.Read("upright.jpg"), files.Read("upright.jpg"),
                                 testing_support::PngPicture(40, 30), "plain words"};
  for (const std::string& bytes : uploads) {
    ASSERT_EQ(testing_support::Upload(admin, {.file = bytes, .title = "old", .description = "d"}).status,
              200);
  }
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 4u);
  // As they were stored before: the phone's bytes, and thumbnails that
  // kept the metadata.
  const std::string turned = files.Read("turned.jpg");
  const std::string upright = files.Read("upright.jpg");
  // Written straight into the image directory, past the upload route, which would have cleaned
  // them.
  server.work().Write("images/" + ids[0], turned);
  server.work().Write("images/" + ids[1], upright);
  // Each picture gets a stale thumbnail of a different size. The table below asks for the matching
  // one: thumbs for picture 0, thumbs2x for picture 1.
  server.work().Write("images/" + ids[0] + ".thumb.webp", turned);
  server.work().Write("images/" + ids[1] + ".thumb960.webp", upright);
  // A kept answer of the old bytes must not outlive them.
  ASSERT_EQ(Fetch("GET", server.url() + "/api/v1/images/" + ids[0]).body, turned);

  const CtlRun run = cleanPictures(admin);
  EXPECT_EQ(run.status, 0) << run.out;
  // The fields are id, outcome, title and detail, with tabs between them. The cleaned lines stop
  // after the third tab, so their detail may be anything; the other two run to the newline and fix
  // the detail as well.
  const std::vector<std::string> lines = {ids[0] + "\tcleaned\told\t", ids[1] + "\tcleaned\told\t",
                                          ids[2] + "\tunchanged\told\tit holds no metadata\n",
                                          ids[3] + "\tnot a picture\told\tleft as it is\n"};
  for (const std::string& line : lines) EXPECT_THAT(run.out, HasSubstr(line));

  // The turned picture is compared as "original" and the upright one as "same", since only the
  // upright one has to keep its exact pixels.
  const struct {
    std::size_t picture;
    const char* route;
    const char* kind;
  } answers[] = {{0, "/api/v1/images/", "original"},
                 {0, "/api/v1/thumbs/", "thumb"},
                 {1, "/api/v1/images/", "same"},
                 {1, "/api/v1/thumbs2x/", "thumb"}};
  for (const auto& a : answers) {
    SCOPED_TRACE(std::string(a.route) + ids[a.picture]);
    const FetchResult got = Fetch("GET", server.url() + a.route + ids[a.picture]);
    ASSERT_EQ(got.status, 200);
    files.Write("answer", got.body);
    // The checker prints an empty JSON object when it has nothing to report.
    EXPECT_EQ(CheckPictures("check " + files.File(a.picture == 0 ? "turned.jpg" : "upright.jpg") + " " +
                            files.File("answer") + " " + a.kind),
              "{}\n");
  }
  // A dot-named file left beside the pictures by the rewriting would show up here.
  EXPECT_THAT(hiddenFiles(server.work().File("images")), testing::IsEmpty());

  // Everything is clean now.
  const CtlRun again = cleanPictures(admin);
  // A run that finds nothing to clean still counts as a success.
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr(ids[0] + "\tunchanged\t"));
  EXPECT_THAT(again.out, HasSubstr(ids[1] + "\tunchanged\t"));
}

TEST(PictureCleanup, WhatCannotBeCleanedIsReportedAndLeftAsItIs) {
  testing_support::TempDir files;
  CheckPictures("make " + files.path());
  testing_support::ServerProcess server;
  const testing_support::Admin admin = testing_support::LoginAdmin(server.StartSite());
  // Uploaded only to get a stored id, whose file is then overwritten with the damaged JPEG.
  ASSERT_EQ(testing_support::Upload(admin, {.file = "x", .title = "damaged", .description = "d"}).status,
            200);
  const std::vector<std::string> ids = testing_support::StoredImageIds(server.work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 1u);
  std::string damaged = files.Read("upright.jpg");
  // The start still reads as a JPEG, but the file breaks off before its picture data.
  damaged.resize(200);
  server.work().Write("images/" + ids[0], damaged);

  const CtlRun run = cleanPictures(admin);
  // One refused picture makes the whole run end with 1, while the "not a picture" entry in the
  // test above leaves it at 0.
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(run.out, HasSubstr(ids[0] + "\trefused\tdamaged\tits metadata could not be removed (the JPEG"));
  // The file must be byte for byte what it was, with no half-cleaned version in its place.
  EXPECT_EQ(server.work().Read("images/" + ids[0]), damaged);

  // Without a session nothing is done.
  const FetchResult refused = Fetch("POST", server.url() + "/admin/images/clean");
  EXPECT_NE(refused.status, 200);
}

}  // namespace
