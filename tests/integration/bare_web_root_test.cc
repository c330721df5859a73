// A web root that holds the content tree's files and nothing else: the
// layout that sites kept before the templates and the icon added since.
// The server starts on it, says which built-in copies stand in, and
// serves every page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace {

using testing::HasSubstr;
using testing_support::Fetch;
using testing_support::FetchResult;
namespace fs = std::filesystem;

// The files of the content tree as sites have always laid it out.
// clang-format off
const std::vector<std::string> kTreeFiles = {
    "cdn/bootstrap.bundle.min.js", "cdn/bootstrap.bundle.min.js.map", "cdn/bootstrap.min.css",
    "cdn/bootstrap.min.css.map", "cdn/custom.css", "cdn/htmx.min.js", "cdn/json-enc.js", "cdn/mdb.min.css",
    "cdn/mdb.min.css.map", "cdn/slide.js",
    "html/admin.html", "html/blogpost.html", "html/blogpost_editor.html", "html/blogpost_editor.html.old",
    "html/centered_image.html", "html/digital_art.html", "html/head.html", "html/home.html", "html/link.html",
    "html/listing.html", "html/login.html", "html/menu.html", "html/navigation.html", "html/post_options.html",
    "html/unhandled_error.html", "html/upload.html", "html/upload_status.html", "html/writing.html"};
// clang-format on

std::string readFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string and
  // no error, so callers have to check for that.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the listed files into a directory of its own and starts a server on it. root_ lies inside
// the work directory of server_, so it can be used as long as the fixture lives, even after that
// server is killed.
class BareWebRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* built = std::getenv("BRISEL_WEBROOT");
    // The null test must come first, as the second half reads through the pointer. A fatal failure
    // in SetUp also keeps the test body from running.
    ASSERT_TRUE(built != nullptr && *built != '\0') << "BRISEL_WEBROOT is not set";
    root_ = server_.work().File("site");
    // Copying by name, not the whole directory, keeps out whatever else the built web root holds,
    // such as html/session_ended.html.
    for (const std::string& name : kTreeFiles) {
      // copy_file doesn't make directories. create_directories accepts one that exists, so
      // repeating it for every file in cdn and html does no harm.
      fs::create_directories((root_ / name).parent_path());
      fs::copy_file(fs::path(built) / name, root_ / name);
    }
    testing_support::SiteOptions site;
    site.args = {"-fs"};
    site.env_file = {{"WEB_ROOT", root_.string()}};
    url_ = server_.StartSite(site);
  }

  testing_support::ServerProcess server_;
  fs::path root_;
  std::string url_;
};

TEST_F(BareWebRootTest, StartsAndSaysWhatTheProgramSupplies) {
  // The path is expected twice in a row: on a line of its own, then at the start of the line that
  // says the built-in copy serves.
  const std::string missing = (root_ / "html/session_ended.html").string();
  EXPECT_THAT(server_.Stdout(), HasSubstr(missing + "\n" + missing +
                                          " is not in the web root: the built-in session_ended serves\n"));
  // Only the added template is supplied: the others come from the web root.
  EXPECT_THAT(server_.Stdout(), HasSubstr((root_ / "html/listing.html").string() + "\n"));
}

TEST_F(BareWebRootTest, ServesEveryPage) {
  // Each row gives a request and the status, type and a piece of the body it must bring. The piece
  // is text particular to that answer, so a wrong page with the right status still fails.
  const struct {
    std::string path;
    testing_support::HeaderList headers;
    long status;
    std::string content_type;
    std::string shows;
  } cases[] = {
      {"/", {}, 200, "text/html; charset=utf-8", "id=\"main\""},
      {"/blog", {}, 200, "text/html; charset=utf-8", "<html lang=\"en\">"},
      {"/digital", {}, 200, "text/html; charset=utf-8", "<html lang=\"en\">"},
      {"/login", {{"HX-Request", "true"}}, 200, "text/html; charset=utf-8", "hx-post=\"/login\""},
      {"/api/v1/cdn/bootstrap.bundle.min.js", {}, 200, "text/javascript", "Bootstrap"},
      // A session that ended, asked by the page: the built-in template.
      {"/admin/panel", {{"HX-Request", "true"}}, 401, "text/html; charset=utf-8", "class=\"session-ended\""},
      // Search, added since as well.
      {"/search?q=x", {{"HX-Request", "true"}}, 200, "text/html; charset=utf-8", "No results."},
  };
  for (const auto& c : cases) {
    const FetchResult r = Fetch("GET", url_ + c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.error << r.body.substr(0, 300);
    // A missing header is compared as an empty string, which matches no row, so it shows up as a
    // failure.
    EXPECT_EQ(r.Header("Content-Type").value_or(""), c.content_type) << c.path;
    EXPECT_THAT(r.body, HasSubstr(c.shows)) << c.path;
  }
}

TEST_F(BareWebRootTest, FaviconIsTheBuiltInIcon) {
  const char* source = std::getenv("BRISEL_SOURCE_DIR");
  ASSERT_TRUE(source != nullptr);
  const FetchResult r = Fetch("GET", url_ + "/favicon.ico");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "image/png");
  const std::string icon = readFile(fs::path(source) / "content/cdn/favicon.png");
  // Without this check an unreadable source file and an empty answer would compare equal, and the
  // test would pass without an icon.
  ASSERT_FALSE(icon.empty());
  // Comparing inside EXPECT_TRUE makes a failure report the size, where EXPECT_EQ would print both
  // images' raw bytes.
  EXPECT_TRUE(r.body == icon) << "not the built-in icon (" << r.body.size() << " bytes)";
}

TEST_F(BareWebRootTest, WebRootCopyOfAnAddedTemplateWinsAtTheNextStart) {
  // The first server is stopped before the template is written, so what the test sees comes from a
  // new start on the same web root.
  server_.Kill();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the second server starts.
  std::ofstream(root_ / "html/session_ended.html")
      << "{{!block session_ended}}<p id=\"own\">{{Message}}</p>{{!end}}\n";
  testing_support::ServerProcess again;
  testing_support::SiteOptions site;
  site.args = {"-fs"};
  site.env_file = {{"WEB_ROOT", root_.string()}};
  const std::string url = again.StartSite(site);
  EXPECT_THAT(again.Stdout(), testing::Not(HasSubstr("the built-in session_ended serves")));
  const FetchResult r = Fetch("GET", url + "/admin/panel", {{"HX-Request", "true"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_THAT(r.body, HasSubstr("<p id=\"own\">"));
}

}  // namespace
