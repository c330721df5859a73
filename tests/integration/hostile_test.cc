// Hostile input against the real server: broken, deep and oversized bodies
// on every JSON and upload endpoint, oversized headers, traversal in every
// path parameter, odd and repeated session cookies, line breaks meant to
// split headers, and markup stored to be shown on every page.
//
// Every refused request must get a clear 4xx or 5xx answer, leave the
// database and the image directory as they were, and leave the server
// serving the home page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/site_probe.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
namespace fs = std::filesystem;

// Small, so that going over it is cheap; the public limit is fixed at 1 MiB.
constexpr std::size_t kAdminLimit = 256 * 1024;
constexpr std::size_t kPublicLimit = 1 << 20;

constexpr const char* kSecret = "SECRET-6b1f-never-serve-me";
constexpr const char* kTemplateMarker = "{{!block";

const HeaderList kJson = {{"Content-Type", "application/json"}};

// What a refused request must not have changed.
struct Snapshot {
  std::map<std::string, long> rows;
  std::set<std::string> image_files;
  bool operator==(const Snapshot&) const = default;
};

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [table, n] : s.rows) out += table + "=" + std::to_string(n) + " ";
  out += "files=" + std::to_string(s.image_files.size());
  return out;
}

// One server for the whole suite (starting one per case would cost more
// than the cases), with a secret file beside its image directory and one
// inside it.
class HostileSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    server_->work().Write("secret.txt", kSecret);
    SiteOptions options;
    options.env_file = {{"ADMIN_BODY_LIMIT", std::to_string(kAdminLimit)}};
    url_ = server_->StartSite(options);
    server_->work().Write("images/inside.txt", std::string("inside ") + kSecret);
    token_ = probe::Login(url_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override { ASSERT_FALSE(token_.empty()) << "no session: " << server_->Stderr(); }

  static int port() { return server_->port(); }
  static std::string DbPath() { return server_->work().File("sqlite.db"); }

  static Snapshot Take() {
    Snapshot s;
    s.rows = probe::RowCounts(DbPath());
    for (const auto& entry : fs::directory_iterator(server_->work().File("images"))) {
      s.image_files.insert(entry.path().filename().string());
    }
    return s;
  }

  static void ExpectServing(const std::string& after) {
    const FetchResult home = Fetch("GET", url_ + "/");
    EXPECT_EQ(home.status, 200) << "GET / after " << after << ": " << home.error;
  }

  static HeaderList WithSession(HeaderList more = {}) { return probe::Session(token_, std::move(more)); }

  static ServerProcess* server_;
  static std::string url_;
  static std::string token_;
};

ServerProcess* HostileSite::server_ = nullptr;
std::string HostileSite::url_;
std::string HostileSite::token_;

// --- JSON bodies --------------------------------------------------------------

struct JsonEndpoint {
  const char* method;
  const char* path;
  int refusal;  // the status of a body that can't be bound
};

// The login and the furniture endpoints answer 400; the post editor's
// endpoints answer a red status fragment with 500.
// clang-format off
constexpr JsonEndpoint kJsonEndpoints[] = {
    {"POST", "/login", 400},       {"POST", "/admin/menu", 400},  {"POST", "/admin/navbar", 400},
    {"POST", "/admin/asset", 400}, {"POST", "/admin/panel", 400}, {"POST", "/admin/posts", 500},
    {"PATCH", "/admin/posts", 500},
};
// clang-format on

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Bodies that no record binds from.
std::vector<std::pair<std::string, std::string>> BrokenJsonBodies() {
  return {
      {"empty", ""},
      {"blanks", "  \r\n\t "},
      {"open brace", "{"},
      {"key without value", R"({"link":)"},
      {"unterminated string", R"({"link":"abc)"},
      {"unterminated array", "[1,2"},
      {"bad literal", "nul"},
      {"bare string", R"("a string")"},
      {"bare number", "42"},
      {"array", "[]"},
      {"null", "null"},
      {"trailing garbage", R"({"link":"x"}})"},
      {"two documents", R"({"link":"x"} {"text":"y"})"},
      {"single quotes", "{'link':'x'}"},
      {"trailing comma", R"({"link":"x",})"},
      {"NaN", R"({"link":NaN})"},
      {"100000 [", std::string(100000, '[')},
      {"deep objects", Repeat(R"({"a":)", 30000)},
      {"deep inside a record", R"({"tables":{"a":)" + std::string(5000, '[') + std::string(5000, ']') + "}}"},
      {"invalid UTF-8", "{\"link\":\"\xff\xfe\",\"text\":\"x\"}"},
      {"overlong UTF-8", "{\"link\":\"\xc0\xaf\"}"},
      {"UTF-8 surrogate", "{\"link\":\"\xed\xa0\x80\"}"},
      {"lone surrogate escape", R"({"link":"\ud800"})"},
      {"raw control byte",
       "{\"link\":\"a\x01"
       "b\"}"},
      {"raw NUL", std::string("{\"link\":\"a\0b\"}", 14)},
  };
}

TEST_F(HostileSite, JsonEndpointsRefuseBrokenBodies) {
  const auto bodies = BrokenJsonBodies();
  for (const JsonEndpoint& endpoint : kJsonEndpoints) {
    for (const auto& [name, body] : bodies) {
      const Snapshot before = Take();
      const FetchResult r = Fetch(endpoint.method, url_ + endpoint.path, WithSession(kJson), body);
      EXPECT_EQ(r.status, endpoint.refusal) << endpoint.method << " " << endpoint.path << ", " << name << ": "
                                            << r.error << r.body.substr(0, 200);
      const Snapshot after = Take();
      EXPECT_EQ(after, before) << endpoint.path << ", " << name << " stored: " << Describe(after);
    }
    ExpectServing(endpoint.path);
  }
}

TEST_F(HostileSite, JsonEndpointsRefuseWrongTypesAndBadBase64) {
  const struct {
    const char* path;
    const char* method;
    const char* body;
  } cases[] = {
      {"/login", "POST", R"({"username":1,"password":"x"})"},
      {"/login", "POST", R"({"username":["admin"],"password":"correct horse"})"},
      {"/admin/menu", "POST", R"({"link":1,"text":"x"})"},
      {"/admin/menu", "POST", R"({"link":"/x","text":{"a":1}})"},
      {"/admin/menu", "POST", R"({"link":"/x","text":true})"},
      {"/admin/navbar", "POST", R"({"png":5,"link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"@@@@","link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"QUJDRA","link":"a.png","redirect":"/"})"},  // padding missing
      {"/admin/navbar", "POST", R"({"png":"QUJD====","link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"QU JD","link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"QUJD","link":"a.png","redirect":false})"},
      {"/admin/asset", "POST", R"({"Name":"x.png","Data":"not base64!"})"},
      {"/admin/asset", "POST", R"({"Name":"x.png","Data":"QUJD\u0000"})"},
      {"/admin/asset", "POST", R"({"Name":7,"Data":"QUJD"})"},
      {"/admin/asset", "POST", R"({"Name":"x.png","Data":[65,66]})"},
      {"/admin/panel", "POST", R"({"tables":[1]})"},
      {"/admin/panel", "POST", R"({"tables":{"a":"x"}})"},
      {"/admin/panel", "POST", R"({"tables":{"a":[1]}})"},
      {"/admin/panel", "POST", R"({"tables":{"a":[{"display_name":2,"link":"/x"}]}})"},
      {"/admin/posts", "POST", R"({"title":5,"body":"b","category":"blog"})"},
      {"/admin/posts", "POST", R"({"title":"t","body":[],"category":"blog"})"},
      {"/admin/posts", "POST", R"({"title":"t","Row":"x"})"},
      {"/admin/posts", "POST", R"({"title":"t","Row":18446744073709551615})"},
      {"/admin/posts", "POST", R"({"title":"t","Row":1.5})"},
      // A number beyond any double is still a number: a field that holds
      // integers refuses it (where Row is unknown, it is ignored).
      {"/admin/posts", "POST", R"({"title":"t","Row":1e400})"},
      {"/admin/posts", "PATCH", R"({"id":5,"title":"t"})"},
  };
  for (const auto& c : cases) {
    const int want = std::string_view(c.path) == "/admin/posts" ? 500 : 400;
    const Snapshot before = Take();
    const FetchResult r = Fetch(c.method, url_ + c.path, WithSession(kJson), c.body);
    EXPECT_EQ(r.status, want) << c.path << " " << c.body << ": " << r.body.substr(0, 200);
    EXPECT_EQ(Take(), before) << c.path << " " << c.body << " stored something";
  }
  ExpectServing("wrong types");
}

TEST_F(HostileSite, BodiesOverTheLimitAreRefusedUnread) {
  // A well-formed record whose one text is long enough to cross the limit.
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"link":"/x","text":")";
    return head + std::string(size - head.size() - 2, 'a') + "\"}";
  };
  for (const JsonEndpoint& endpoint : kJsonEndpoints) {
    const bool is_public = std::string_view(endpoint.path) == "/login";
    const std::size_t limit = is_public ? kPublicLimit : kAdminLimit;
    const Snapshot before = Take();
    const FetchResult r = Fetch(endpoint.method, url_ + endpoint.path, WithSession(kJson), padded(limit + 1));
    // 413, or the connection is closed before the body is read (status 0).
    EXPECT_TRUE(r.status == 413 || r.status == 0)
        << endpoint.method << " " << endpoint.path << ": " << r.status << " " << r.body.substr(0, 200);
    EXPECT_EQ(Take(), before) << endpoint.path;
  }
  ExpectServing("oversized bodies");
}

// --- multipart uploads ---------------------------------------------------------

std::string UploadBody(const std::string& boundary, const std::string& file) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n" +  //
         "--" + boundary + "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nD\r\n" + "--" +
         boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n" +
         "Content-Type: image/png\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
}

TEST_F(HostileSite, UploadsRefuseBrokenMultipart) {
  const std::string good = UploadBody("XyZ", "\x89PNG-bytes");
  const struct {
    const char* name;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"no boundary", "multipart/form-data", good},
      {"empty boundary", "multipart/form-data; boundary=", good},
      {"other boundary", "multipart/form-data; boundary=AbC", good},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(100, 'b'),
       UploadBody(std::string(100, 'b'), "x")},
      {"boundary with a quote", "multipart/form-data; boundary=\"a\\\"b\"", UploadBody("a\"b", "x")},
      {"truncated in the file", "multipart/form-data; boundary=XyZ", good.substr(0, good.size() - 20)},
      {"truncated in part headers", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-da"},
      {"no blank line after part headers", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\nbytes\r\n--XyZ--\r\n"},
      {"no file part", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n--XyZ--\r\n"},
      {"file part without a name", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; filename=\"a.png\"\r\n\r\nx\r\n--XyZ--\r\n"},
      {"empty body", "multipart/form-data; boundary=XyZ", ""},
      {"closing boundary only", "multipart/form-data; boundary=XyZ", "--XyZ--\r\n"},
      {"JSON instead", "application/json", R"({"title":"T","file":"eA=="})"},
      {"plain text", "text/plain", "hello"},
      {"no content type", "", good},
  };
  for (const char* path : {"/admin/upload", "/admin/images/upload"}) {
    for (const auto& c : cases) {
      HeaderList headers;
      if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
      const Snapshot before = Take();
      const FetchResult r = Fetch("POST", url_ + path, WithSession(headers), c.body);
      EXPECT_EQ(r.status, 500) << path << ", " << c.name << ": " << r.error << r.body.substr(0, 200);
      EXPECT_THAT(r.body, HasSubstr("red")) << path << ", " << c.name;
      EXPECT_EQ(Take(), before) << path << ", " << c.name << " stored something";
    }
  }
  ExpectServing("broken uploads");
}

TEST_F(HostileSite, UploadOverTheAdminLimitIsRefused) {
  const std::string body = UploadBody("XyZ", std::string(kAdminLimit, 'p'));
  ASSERT_GT(body.size(), kAdminLimit);
  for (const char* path : {"/admin/upload", "/admin/images/upload"}) {
    const Snapshot before = Take();
    const FetchResult r = Fetch("POST", url_ + path,
                                WithSession({{"Content-Type", "multipart/form-data; boundary=XyZ"}}), body);
    EXPECT_TRUE(r.status == 413 || r.status == 0) << path << ": " << r.status;
    EXPECT_EQ(Take(), before) << path;
  }
  ExpectServing("an oversized upload");
}

// --- headers ---------------------------------------------------------------------

TEST_F(HostileSite, OversizedHeadersAreRefused) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "X-Filler-" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* name;
    std::string target;
    std::string headers;
  } cases[] = {
      {"a 20 KiB header value", "/", "X-Big: " + std::string(20 * 1024, 'v') + "\r\n"},
      {"a 20 KiB cookie", "/admin/panel", "Cookie: X-Server-Auth=" + std::string(20 * 1024, 'c') + "\r\n"},
      {"a 2 KiB header name", "/", "X-" + std::string(2048, 'n') + ": v\r\n"},
      {"150 header fields", "/", many},
      {"a 10 KiB URL", "/writing/" + std::string(10 * 1024, 'u'), ""},
  };
  for (const auto& c : cases) {
    const probe::RawAnswer r = probe::RawGet(port(), c.target, c.headers);
    // Refused with an answer, or by closing the connection.
    EXPECT_TRUE(r.status == 0 || r.status >= 400) << c.name << ": " << r.head;
    ExpectServing(c.name);
  }
}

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

void ExpectNothingLeaks(const probe::RawAnswer& r, const std::string& what) {
  EXPECT_THAT(r.body, Not(HasSubstr(kSecret))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr(kTemplateMarker))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr("PASSWORD"))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr("SQLite format"))) << what;
  EXPECT_THAT(r.body, Not(HasSubstr("root:x:0:0"))) << what;
}

TEST_F(HostileSite, ImagesNeverComeFromOutsideTheImageStore) {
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
      ExpectNothingLeaks(r, target);
    }
  }
  ExpectServing("image traversal");
}

TEST_F(HostileSite, StaticFilesNeverComeFromOutsideTheCdnFolder) {
  const probe::RawAnswer css = probe::RawGet(port(), "/api/v1/cdn/custom.css");
  ASSERT_EQ(css.status, 200);

  for (const auto& names : {kClimbs, kRawClimbs}) {
    for (const std::string& name : names) {
      const std::string target = "/api/v1/cdn/" + name;
      const probe::RawAnswer r = probe::RawGet(port(), target);
      EXPECT_GE(r.status, 400) << target;
      ExpectNothingLeaks(r, target);
    }
  }
  ExpectServing("cdn traversal");
}

// Identifiers only ever reach SQL parameters; whatever they hold, the
// answer leaks nothing, the store is unchanged and the server goes on.
TEST_F(HostileSite, IdentifierParametersLeakNothing) {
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
        ExpectNothingLeaks(r, route.prefix + name);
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
    ExpectNothingLeaks(r, target);
  }
  EXPECT_EQ(Fetch("GET", server.url() + "/").status, 200);
}

// --- session cookies ------------------------------------------------------------------

TEST_F(HostileSite, FirstSessionCookieCountsAndOddOnesAreRefused) {
  const std::string t = token_;
  const struct {
    const char* name;
    std::string headers;  // whole header lines
    bool admitted;
  } cases[] = {
      {"the token", "Cookie: X-Server-Auth=" + t + "\r\n", true},
      {"token first of two", "Cookie: X-Server-Auth=" + t + "; X-Server-Auth=bogus\r\n", true},
      {"token second of two", "Cookie: X-Server-Auth=bogus; X-Server-Auth=" + t + "\r\n", false},
      {"token in the first header", "Cookie: X-Server-Auth=" + t + "\r\nCookie: X-Server-Auth=bogus\r\n",
       true},
      {"token in the second header", "Cookie: X-Server-Auth=bogus\r\nCookie: X-Server-Auth=" + t + "\r\n",
       false},
      {"among other cookies", "Cookie: a=1; b=\"2\"; X-Server-Auth=" + t + "; c=3\r\n", true},
      {"name in other case", "Cookie: x-server-auth=" + t + "\r\n", false},
      {"token with a suffix", "Cookie: X-Server-Auth=" + t + "x\r\n", false},
      {"token prefix", "Cookie: X-Server-Auth=" + t.substr(0, 35) + "\r\n", false},
      {"token and NUL", "Cookie: X-Server-Auth=" + t + "%00\r\n", false},
      {"control byte", "Cookie: X-Server-Auth=" + t + "\x01\r\n", false},
      {"bad escape", "Cookie: X-Server-Auth=%zz\r\n", false},
      {"non-ASCII", "Cookie: X-Server-Auth=\xc3\xa9\xff\r\n", false},
      {"open quote", "Cookie: X-Server-Auth=\"" + t + "\r\n", false},
      {"no value", "Cookie: X-Server-Auth\r\n", false},
      {"empty value", "Cookie: X-Server-Auth=\r\n", false},
      {"no name", "Cookie: =" + t + "\r\n", false},
      {"only separators", "Cookie: ;;;;=;=;\r\n", false},
      {"empty header", "Cookie:\r\n", false},
      {"token in another header", "X-Server-Auth: " + t + "\r\n", false},
  };
  for (const auto& c : cases) {
    const probe::RawAnswer r = probe::RawGet(port(), "/admin/panel", c.headers);
    if (c.admitted) {
      EXPECT_EQ(r.status, 200) << c.name;
    } else if (r.status == 302) {
      EXPECT_THAT(r.head, HasSubstr("Location: /login")) << c.name;
    } else {
      // A header the transport can't parse is refused before the guard.
      EXPECT_TRUE(r.status == 0 || r.status == 400) << c.name << ": " << r.head;
    }
  }
  ExpectServing("odd cookies");
}

// --- line breaks in echoed values ------------------------------------------------------

bool HasInjectedHeader(const std::string& head) {
  static const std::regex kInjected(R"(\r\n(Set-Cookie: *injected|X-Injected))", std::regex::icase);
  return std::regex_search(head, kInjected);
}

TEST_F(HostileSite, LineBreaksInValuesNeverSplitHeaders) {
  const std::string crlf = R"(\r\nSet-Cookie: injected=1\r\nX-Injected: 1)";
  // A menu link is no site path with line breaks in it.
  ASSERT_EQ(
      Fetch("POST", url_ + "/admin/menu", WithSession(kJson), R"({"link":"/x)" + crlf + R"(","text":"t"})")
          .status,
      400);
  ASSERT_EQ(
      Fetch("POST", url_ + "/admin/menu", WithSession(kJson), R"({"link":"/x","text":"t)" + crlf + R"("})")
          .status,
      200);
  ASSERT_EQ(Fetch("POST", url_ + "/admin/navbar", WithSession(kJson),
                  R"({"png":"iVBORw0KGgo=","link":"n.png)" + crlf + R"(","redirect":"/r)" + crlf + R"("})")
                .status,
            200);

  const std::string cookie = "Cookie: X-Server-Auth=" + token_ + "\r\n";
  const std::vector<std::string> targets = {
      "/",
      "/admin/panel",
      "/admin/upload",
      "/blog/?q=%0d%0aSet-Cookie:%20injected=1%0d%0aX-Injected:%201",
      "/api/v1/assets/n.png%0d%0aX-Injected:%201",
      "/api/v1/cdn/x%0d%0aX-Injected:%201.css",
      "/admin/options/x%0d%0aX-Injected:%201",
      "/writing/x%0d%0aSet-Cookie:%20injected=1",
  };
  for (const std::string& target : targets) {
    const probe::RawAnswer r = probe::RawGet(port(), target, cookie);
    EXPECT_NE(r.status, 0) << target;
    EXPECT_FALSE(HasInjectedHeader(r.head)) << target << ":\n" << r.head;
  }
  ExpectServing("line breaks");
}

// --- markup stored to be shown ------------------------------------------------------------

// Each payload names the field it was stored in, so a leak says where it
// came from.
std::string Markup(const std::string& field) {
  return "<script>alert('" + field + "')</script><img src=x onerror=alert('" + field + "')>\"'";
}
std::string ScriptUrl(const std::string& field) { return "javascript:alert('" + field + "')"; }

// The fields whose payload survived unescaped in `html`.
std::set<std::string> Leaks(const std::string& html) {
  // clang-format off
  static const std::regex kPatterns[] = {
      std::regex(R"(<script>alert\('([^']*)'\))"),
      std::regex(R"(<img src=x onerror=alert\('([^']*)'\))"),
      std::regex(R"re((?:href|src|action|formaction|hx-get|hx-post|hx-put|hx-patch|hx-delete)\s*=\s*["']?\s*javascript:alert\('([^']*)')re",
                 std::regex::icase),
  };
  std::set<std::string> fields;
  for (const std::regex& pattern : kPatterns) {
    for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it) {
      fields.insert((*it)[1]);
    }
  }
  return fields;
}

std::string Joined(const std::set<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : ", ") + f;
  return out;
}

TEST(HostileMarkup, StoredMarkupIsEscapedOnEveryPage) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());
  const HeaderList session = probe::Session(token, kJson);
  const auto post_json = [&](const std::string& path, const nlohmann::json& body) {
    const FetchResult r = Fetch("POST", url + path, session, body.dump());
    EXPECT_EQ(r.status, 200) << path << " " << body.dump() << ": " << r.body;
  };

  for (const std::string& category : std::vector<std::string>{"blog", "creative", "homepage"}) {
    post_json("/admin/posts", {{"title", Markup("post.title." + category)},
                               {"body", Markup("post.body." + category) + "\n\nmore text"},
                               {"created", Markup("post.created." + category)},
                               {"category", category},
                               {"sample", Markup("post.sample." + category)}});
  }
  post_json("/admin/posts", {{"title", "odd category"}, {"body", "b"}, {"category", Markup("post.category")}});
  // Menu and panel links are fetched into the page, so only site paths are
  // stored; the markup then rides inside one.
  const auto refused_json = [&](const std::string& path, const nlohmann::json& body) {
    const FetchResult r = Fetch("POST", url + path, session, body.dump());
    EXPECT_EQ(r.status, 400) << path << " " << body.dump() << ": " << r.body;
  };
  refused_json("/admin/menu", {{"link", ScriptUrl("menu.link")}, {"text", Markup("menu.text")}});
  refused_json("/admin/menu", {{"link", Markup("menu.link.markup")}, {"text", "plain"}});
  refused_json("/admin/panel", {{"tables", {{"c", {{{"display_name", "d"}, {"link", ScriptUrl("admin.link")}}}}}}});
  post_json("/admin/menu", {{"link", "/" + ScriptUrl("menu.link")}, {"text", Markup("menu.text")}});
  post_json("/admin/menu", {{"link", "/" + Markup("menu.link.markup")}, {"text", "plain"}});
  post_json("/admin/navbar",
            {{"png", "iVBORw0KGgo="}, {"link", Markup("navbar.link")}, {"redirect", ScriptUrl("navbar.redirect")}});
  post_json("/admin/navbar", {{"png", "iVBORw0KGgo="},
                              {"link", ScriptUrl("navbar.link.url")},
                              {"redirect", Markup("navbar.redirect.markup")}});
  post_json("/admin/panel",
            {{"tables",
              {{Markup("admin.category"),
                {{{"display_name", Markup("admin.display_name")}, {"link", "/" + ScriptUrl("admin.link")}},
                 {{"display_name", "plain"}, {"link", "/" + Markup("admin.link.markup")}}}}}}});

  const std::string boundary = "XyZ";
  const std::string upload = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" +
                             Markup("image.title") + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n" +
                             Markup("image.desc") + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n"
                             "bytes\r\n--" + boundary + "--\r\n";
  const FetchResult uploaded = Fetch("POST", url + "/admin/upload",
                                     probe::Session(token, {{"Content-Type", "multipart/form-data; boundary=XyZ"}}),
                                     upload);
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;

  const auto ids = probe::Db(server.work().File("sqlite.db")).Column("SELECT id FROM posts");
  ASSERT_TRUE(ids && ids->size() == 4);

  // Pages and fragments that show stored fields, and the field that each
  // must show escaped (so that the check below is not passing on a page
  // that shows nothing).
  std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
      {"/", {"menu.text", "post.body.homepage"}},
      {"/blog", {"post.title.blog"}},
      {"/creative", {"post.title.creative"}},
      {"/digital", {"image.title", "image.desc"}},
      {"/login", {}},
      {"/admin/panel", {"admin.display_name", "admin.category"}},
      {"/admin/posts/all", {"post.title.blog", "post.title.homepage"}},
      {"/admin/posts", {}},
      {"/admin/upload", {}},
      {"/admin/options/%3Cscript%3Ealert('options.id')%3C%2Fscript%3E", {"options.id"}},
  };
  // A card's excerpt is the body as plain text: its markup shows neither raw
  // nor escaped.
  const std::string cards = Fetch("GET", url + "/blog").body;
  EXPECT_THAT(cards, Not(HasSubstr("post.body.blog")));
  EXPECT_THAT(cards, HasSubstr("more text"));
  // The one page where raw markup is expected: it shows the detector works.
  const auto blog_ids = probe::Db(server.work().File("sqlite.db")).Column("SELECT id FROM posts WHERE category = 'blog'");
  ASSERT_TRUE(blog_ids && blog_ids->size() == 1);
  EXPECT_EQ(Leaks(Fetch("GET", url + "/writing/" + blog_ids->front()).body).count("post.body.blog"), 1u);

  for (const std::string& id : *ids) {
    pages.push_back({"/writing/" + id, {}});
    pages.push_back({"/admin/posts/" + id, {}});
  }

  for (const auto& [path, shown] : pages) {
    // The login page redirects a live session away.
    const FetchResult page = Fetch("GET", url + path, path == "/login" ? HeaderList{} : probe::Session(token));
    const bool is_post_page = path.rfind("/writing/", 0) == 0;
    // A homepage or configuration post answers /writing with an empty 404.
    if (!is_post_page) {
      EXPECT_EQ(page.status, 200) << path;
    }
    std::set<std::string> leaks = Leaks(page.body);
    if (is_post_page) {
      // The Markdown body is trusted HTML by design: raw HTML in a post
      // reaches the post page as written. Nothing else may.
      std::erase_if(leaks, [](const std::string& f) { return f.rfind("post.body.", 0) == 0; });
    }
    EXPECT_EQ(Joined(leaks), "") << path << " shows these fields unescaped";
    for (const std::string& field : shown) {
      EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(&#39;" + field)) << path << " does not show " << field;
    }
  }

  // Failed uploads answer with an error text in the status fragment.
  const struct {
    std::string content_type;
    std::string body;
  } failures[] = {
      {"multipart/form-data; boundary=" + Markup("upload_status.boundary"), "x"},
      {"multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"" + Markup("upload_status.name") + "\"\r\n\r\nx\r\n--XyZ--\r\n"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\n" + Markup("upload_status.header") + "\r\n\r\nx\r\n--XyZ--\r\n"},
      {Markup("upload_status.type"), "x"},
  };
  for (const auto& f : failures) {
    const FetchResult r = Fetch("POST", url + "/admin/upload", probe::Session(token, {{"Content-Type", f.content_type}}), f.body);
    EXPECT_EQ(r.status, 500) << f.content_type;
    EXPECT_EQ(Joined(Leaks(r.body)), "") << f.content_type << ": " << r.body;
  }
}

}  // namespace
// clang-format on
