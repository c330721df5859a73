// Traversal in every path parameter of the real server: images, static files
// and identifiers, from the embedded tree and from a web root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/hostile_site.h"

namespace hostile_testing {
namespace {

// A site of its own, set up as HostileSite's.
class HostilePaths : public HostileSite {};

// --- path parameters ---------------------------------------------------------------

// Names that try to leave a directory, raw and percent-encoded.
const std::vector<std::string> kClimbs = {
    "..%2fsecret.txt",
    "%2e%2e%2fsecret.txt",
    "%2E%2E%2Fsecret.txt",
    ".%2e%2fsecret.txt",
    "..%2f.env",
    "..%2fsqlite.db",
    "..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
    "%2fetc%2fpasswd",
    "..",
    "%2e%2e",
    ".",
    "%2e",
    "..%00",
    "secret.txt%00",
    "..%2fsecret.txt%00.jpg",
    "..%5csecret.txt",
    "%252e%252e%252fsecret.txt",
    "....%2f%2fsecret.txt",
    "%c0%ae%c0%ae%2fsecret.txt",
    "..%2f..%2fhtml%2fhome.html",
    "..%2fhtml%2fhome.html",
    "%2e%2e%2fhtml%2fhome.html",
    "..%2fcdn%2f..%2fhtml%2fhome.html",
    "%ff%fe",
    "%zz",
    "%",
};

// Raw dot segments, which the router sees as more segments.
const std::vector<std::string> kRawClimbs = {"../secret.txt", "../../secret.txt", "./../secret.txt",
                                             "..//secret.txt"};

void expectNothingLeaks(const probe::RawAnswer& r, const std::string& what) {
  EXPECT_THAT(r.body, Not(HasSubstr(kSecret))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr(kTemplateMarker))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr("PASSWORD"))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr("SQLite format"))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr("root:x:0:0"))) << what;
}

TEST_F(HostilePaths, ImagesNeverComeFromOutsideTheImageStore) {
  // The route does serve the directory: otherwise every refusal below
  // would pass for the wrong reason.
  const probe::RawAnswer inside = probe::RawGet(port(), "/api/v1/images/inside.txt");
  ASSERT_EQ(inside.status, 200);
  EXPECT_THAT(inside.body, HasSubstr(kSecret));

  for (const auto& names : {kClimbs, kRawClimbs}) {
    for (const std::string& name : names) {
      const std::string target = "/api/v1/images/" + name;
      const probe::RawAnswer r = probe::RawGet(port(), target);
      EXPECT_GE(r.status, 400) << target;
      expectNothingLeaks(r, target);
    }
  }
  ExpectServing("image traversal");
}

TEST_F(HostilePaths, StaticFilesNeverComeFromOutsideTheCdnFolder) {
  const probe::RawAnswer css = probe::RawGet(port(), "/api/v1/cdn/custom.css");
  ASSERT_EQ(css.status, 200);

  for (const auto& names : {kClimbs, kRawClimbs}) {
    for (const std::string& name : names) {
      const std::string target = "/api/v1/cdn/" + name;
      const probe::RawAnswer r = probe::RawGet(port(), target);
      EXPECT_GE(r.status, 400) << target;
      expectNothingLeaks(r, target);
    }
  }
  ExpectServing("cdn traversal");
}

// Identifiers only ever reach SQL parameters; whatever they hold, the
// answer leaks nothing, the store is unchanged and the server goes on.
TEST_F(HostilePaths, IdentifierParametersLeakNothing) {
  const struct {
    const char* method;
    const char* prefix;
  } routes[] = {
      {"GET", "/writing/"},        {"GET", "/admin/posts/"},   {"GET", "/admin/options/"},
      {"DELETE", "/admin/posts/"}, {"GET", "/api/v1/assets/"},
  };
  const std::string cookie = "Cookie: X-Server-Auth=" + token_ + "\r\n";
  for (const auto& route : routes) {
    for (const auto& names : {kClimbs, kRawClimbs}) {
      for (const std::string& name : names) {
        const std::string request = std::string(route.method) + " " + route.prefix + name +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + cookie + "\r\n";
        const Snapshot before = Take();
        const probe::RawAnswer r = probe::RawExchange(port(), request);
        EXPECT_NE(r.status, 0) << route.method << " " << route.prefix << name << ": no answer";
        expectNothingLeaks(r, route.prefix + name);
        EXPECT_EQ(Take(), before) << route.method << " " << route.prefix << name;
      }
    }
  }
  ExpectServing("identifier traversal");
}

// The same climbs against a web root on disk, with a secret beside it.
TEST(HostileWebRoot, StaticFilesNeverComeFromOutsideTheWebRoot) {
  const char* built = std::getenv("BRISEL_WEBROOT");
  ASSERT_NE(built, nullptr) << "BRISEL_WEBROOT is not set";
  ServerProcess server;
  const std::string root = server.work().File("site/webroot");
  fs::create_directories(root);
  fs::copy(built, root, fs::copy_options::recursive);
  server.work().Write("site/secret.txt", kSecret);
  server.work().Write("site/webroot/secret.txt", kSecret);  // in the root, outside cdn/
  SiteOptions options;
  options.args = {"-fs"};
  options.env_file = {{"WEB_ROOT", root}};
  server.StartSite(options);

  ASSERT_EQ(probe::RawGet(server.port(), "/api/v1/cdn/custom.css").status, 200);
  std::vector<std::string> names = kClimbs;
  names.insert(names.end(), kRawClimbs.begin(), kRawClimbs.end());
  names.push_back("..%2f..%2fsecret.txt");
  names.push_back("%2e%2e%2f%2e%2e%2fsecret.txt");
  for (const std::string& name : names) {
    const std::string target = "/api/v1/cdn/" + name;
    const probe::RawAnswer r = probe::RawGet(server.port(), target);
    EXPECT_GE(r.status, 400) << target;
    expectNothingLeaks(r, target);
  }
  EXPECT_EQ(Fetch("GET", server.url() + "/").status, 200);
}

}  // namespace
}  // namespace hostile_testing
