// Media and static delivery of a running site: the content tree's cdn
// files (embedded and from the web root), uploaded images and stored
// assets, including requests that try to step out of their directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kNotServed = R"({"Error":"Could not serve the requested file","msg":")";
constexpr std::string_view kSecret = "TOP-SECRET-4411";

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RawAnswer {
  int status = 0;  // 0 when no status line came back
  std::string body;
};

// One GET with `target` sent exactly as written, for paths that an HTTP
// client library would clean up first ("/a/../b"). Reads to the close.
RawAnswer rawGet(int port, const std::string& target) {
  RawAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[8192];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) answer.status = std::atoi(raw.c_str() + 9);
  const auto end_of_head = raw.find("\r\n\r\n");
  if (end_of_head != std::string::npos) answer.body = raw.substr(end_of_head + 4);
  return answer;
}

// A cdn file and where its published bytes live in the source tree.
struct CdnFile {
  std::string name;
  std::string type;
  std::string source;    // relative to $BRISEL_SOURCE_DIR
  std::size_t size = 0;  // the published size; 0 for our own files
};

const std::vector<CdnFile>& cdnFiles() {
  // clang-format off
  static const std::vector<CdnFile> files = {
      {"bootstrap.min.css", "text/css", "node_modules/bootstrap/dist/css/bootstrap.min.css", 155845},
      {"bootstrap.min.css.map", "application/json", "node_modules/bootstrap/dist/css/bootstrap.min.css.map", 431289},
      {"bootstrap.bundle.min.js", "text/javascript", "node_modules/bootstrap/dist/js/bootstrap.bundle.min.js", 78743},
      {"bootstrap.bundle.min.js.map", "application/json",
       "node_modules/bootstrap/dist/js/bootstrap.bundle.min.js.map", 325834},
      {"mdb.min.css", "text/css", "node_modules/mdb-ui-kit/css/mdb.min.css", 377057},
      {"mdb.min.css.map", "application/json", "node_modules/mdb-ui-kit/css/mdb.min.css.map", 79413},
      {"htmx.min.js", "text/javascript", "node_modules/htmx.org/dist/htmx.min.js", 47755},
      {"json-enc.js", "text/javascript", "node_modules/htmx.org/dist/ext/json-enc.js", 360},
      {"custom.css", "text/css", "content/cdn/custom.css"},
      {"slide.js", "text/javascript", "content/cdn/slide.js"},
  };
  // clang-format on
  return files;
}

// Two sites for the suite: one serving the embedded tree, one serving
// $BRISEL_WEBROOT with -fs. The embedded one also holds an image, assets
// and a secret file beside its image directory.
class MediaTest : public testing::Test {
 protected:
  struct Site {
    const char* mode;
    ServerProcess* server;
  };

  static void SetUpTestSuite() {
    embed_ = new ServerProcess;
    const Admin admin = testing_support::LoginAdmin(embed_->StartSite());
    fs_ = new ServerProcess;
    testing_support::SiteOptions from_disk;
    from_disk.args = {"-fs"};
    from_disk.env_file = {{"WEB_ROOT", envOrEmpty("BRISEL_WEBROOT")}};
    fs_->StartSite(from_disk);

    embed_->work().Write("secret.txt", std::string(kSecret));
    ASSERT_EQ(testing_support::Upload(admin, {.file = ImageBytes(), .title = "t", .description = "d"}).status,
              200);
    for (const auto& [name, data] : Assets())
      ASSERT_EQ(testing_support::AddAsset(admin, name, data).status, 200);
    ASSERT_EQ(testing_support::AddNavbar(admin, NavbarPng(), "mail.png", "mailto:me@example.org").status,
              200);
  }

  static void TearDownTestSuite() {
    delete fs_;
    delete embed_;
  }

  static std::vector<Site> Sites() { return {{"embed", embed_}, {"filesystem", fs_}}; }
  static FetchResult Get(const std::string& path) { return Fetch("GET", embed_->url() + path); }

  // A PNG signature, a NUL and high bytes: whatever is stored comes back
  // byte for byte, and is still called a JPEG.
  // A real PNG with no metadata: stored as it came.
  static std::string ImageBytes() { return testing_support::PngPicture(16, 8); }
  static std::string NavbarPng() { return std::string("\x89PNG\r\n\x1a\nnav\0bar", 15); }
  // In row order: an earlier name that contains a later one wins.
  static std::vector<std::pair<std::string, std::string>> Assets() {
    return {{"menu.png", "MENU"}, {"big-icon.png", "BIG"}, {"icon.png", "ICON"}};
  }

  static ServerProcess* embed_;
  static ServerProcess* fs_;
};

ServerProcess* MediaTest::embed_ = nullptr;
ServerProcess* MediaTest::fs_ = nullptr;

TEST_F(MediaTest, EveryCdnFileIsServedWithItsTypeAndItsPublishedBytes) {
  const std::string source_dir = envOrEmpty("BRISEL_SOURCE_DIR");
  ASSERT_NE(source_dir, "") << "BRISEL_SOURCE_DIR is not set";
  for (const Site& site : Sites()) {
    SCOPED_TRACE(site.mode);
    for (const CdnFile& file : cdnFiles()) {
      const std::string expected = readFile(source_dir + "/" + file.source);
      ASSERT_NE(expected, "") << file.source;
      if (file.size != 0) {
        ASSERT_EQ(expected.size(), file.size) << file.source << " is not the published file";
      }

      const FetchResult got = Fetch("GET", site.server->url() + "/api/v1/cdn/" + file.name);
      EXPECT_EQ(got.status, 200) << file.name;
      EXPECT_EQ(got.Header("Content-Type"), file.type) << file.name;
      EXPECT_TRUE(got.body == expected)
          << file.name << ": " << got.body.size() << " bytes, expected " << expected.size();
    }
  }
}

TEST_F(MediaTest, UnknownCdnNameIs500WithTheOpenError) {
  const FetchResult embedded = Get("/api/v1/cdn/missing.css");
  EXPECT_EQ(embedded.status, 500);
  EXPECT_EQ(embedded.Header("Content-Type"), kJson);
  EXPECT_EQ(embedded.body, std::string(kNotServed) + "open cdn/missing.css: file does not exist\"}");

  const FetchResult on_disk = Fetch("GET", fs_->url() + "/api/v1/cdn/missing.css");
  EXPECT_EQ(on_disk.status, 500);
  EXPECT_EQ(on_disk.Header("Content-Type"), kJson);
  EXPECT_THAT(on_disk.body, StartsWith(kNotServed));
  EXPECT_THAT(on_disk.body, HasSubstr("missing.css"));
}

TEST_F(MediaTest, CdnNeverServesADirectoryOrATemplate) {
  // Directories: a JSON 500, never a listing.
  for (const std::string target :
       {"/api/v1/cdn/..", "/api/v1/cdn/%2e%2e", "/api/v1/cdn/%2E%2E", "/api/v1/cdn/."}) {
    for (const Site& site : Sites()) {
      const RawAnswer answer = rawGet(site.server->port(), target);
      EXPECT_EQ(answer.status, 500) << site.mode << " " << target;
      EXPECT_THAT(answer.body, StartsWith(kNotServed)) << site.mode << " " << target;
    }
  }
  // Ways out of cdn: never a template's text or a file beside the web root.
  for (const std::string target :
       {"/api/v1/cdn/..%2fhtml%2fhome.html", "/api/v1/cdn/%2e%2e%2fhtml%2fhome.html",
        "/api/v1/cdn/../html/home.html", "/api/v1/cdn/%2e%2e/html/home.html",
        "/api/v1/cdn/..%2f..%2fCMakeCache.txt", "/api/v1/cdn/custom.css%00.js"}) {
    for (const Site& site : Sites()) {
      const RawAnswer answer = rawGet(site.server->port(), target);
      EXPECT_NE(answer.status, 0) << site.mode << " " << target;
      EXPECT_NE(answer.status, 200) << site.mode << " " << target;
      EXPECT_THAT(answer.body, Not(HasSubstr("{{"))) << site.mode << " " << target;
      EXPECT_THAT(answer.body, Not(HasSubstr("CMAKE"))) << site.mode << " " << target;
    }
  }
}

TEST_F(MediaTest, StoredImageIsServedAsJpegWithItsExactBytes) {
  const std::vector<std::string> ids = testing_support::StoredImageIds(embed_->work().File("sqlite.db"));
  ASSERT_EQ(ids.size(), 1u);
  const FetchResult image = Get("/api/v1/images/" + ids[0]);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.Header("Content-Type"), "image/jpeg");
  EXPECT_TRUE(image.body == ImageBytes()) << image.body.size() << " bytes";
}

TEST_F(MediaTest, ImageWithoutFileIs500NotFound) {
  const FetchResult missing = Get("/api/v1/images/00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Header("Content-Type"), kJson);
  EXPECT_THAT(missing.body, StartsWith(kNotServed));
  EXPECT_THAT(missing.body, Not(HasSubstr(R"("msg":"")")));
}

TEST_F(MediaTest, ImagePathNeverLeavesTheImageDirectory) {
  // Beside the image directory: secret.txt, the .env with the password,
  // sqlite.db; and the whole file system further up.
  // clang-format off
  const std::string targets[] = {
      "/api/v1/images/..%2fsecret.txt",       "/api/v1/images/%2e%2e%2fsecret.txt",
      "/api/v1/images/%2E%2E%2Fsecret.txt",   "/api/v1/images/../secret.txt",
      "/api/v1/images/%2e%2e/secret.txt",     "/api/v1/images/..%2fsecret.txt%00",
      "/api/v1/images/..%2f.env",             "/api/v1/images/..%2fsqlite.db",
      "/api/v1/images/%2fetc%2fpasswd",       "/api/v1/images/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
      "/api/v1/images/%2e%2e",                "/api/v1/images/..",
  };
  // clang-format on
  for (const std::string& target : targets) {
    const RawAnswer answer = rawGet(embed_->port(), target);
    EXPECT_NE(answer.status, 0) << target;
    EXPECT_NE(answer.status, 200) << target;
    for (const std::string_view leak : {kSecret, std::string_view(testing_support::kSitePassword),
                                        std::string_view("SQLite format"), std::string_view("root:")}) {
      EXPECT_THAT(answer.body, Not(HasSubstr(leak))) << target;
    }
  }
}

TEST_F(MediaTest, AssetIsTheFirstInRowOrderWhoseNameContainsTheRequest) {
  struct Case {
    std::string request;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"menu.png", 200, "MENU"},
      {"icon.png", 200, "BIG"},  // big-icon.png was stored before icon.png
      {"png", 200, "MENU"},
      {"-icon", 200, "BIG"},
      {"mail.png", 200, NavbarPng()},  // stored by the navigation-bar item
      {"nomatch.png", 404, "Couldnt find the image requested."},
      {"MENU.PNG", 404, "Couldnt find the image requested."},  // case counts
      {"m_nu.png", 404, "Couldnt find the image requested."},  // no wildcards
      {"%25", 404, "Couldnt find the image requested."},
  };
  for (const Case& c : cases) {
    const FetchResult asset = Get("/api/v1/assets/" + c.request);
    EXPECT_EQ(asset.status, c.status) << c.request;
    EXPECT_TRUE(asset.body == c.body) << c.request << ": " << asset.body;
    EXPECT_EQ(asset.Header("Content-Type"), c.status == 200 ? "image/png" : "text") << c.request;
  }
}

}  // namespace
