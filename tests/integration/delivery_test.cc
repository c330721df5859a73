// Delivery of the real server: the answer cache is invisible (the same
// status, headers and bytes as a server that keeps nothing, across every
// kind of write), validators, HEAD, ranges, lifetimes by route and
// compression.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/message/validators.h"
#include "support/decompress.h"
#include "support/http_client.h"
#include "support/pictures.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing_support::Admin;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::Gunzip;
using testing_support::HeaderList;
using testing_support::ServerProcess;
using testing_support::Unbrotli;

// A file of a realistic size: large enough that a kept copy is sent from a
// file of its own. Its bytes are no picture format's (a picture would be
// cleaned of its metadata), so they are stored as they came.
std::string Picture() {
  std::string bytes = "\xFF\xD8\x00\xE0";
  // The bytes depend only on i, so each call returns the same 200000 bytes and a test can call
  // Picture() again to get what it uploaded. Neighbouring bytes differ by 7, which makes a range
  // that is off by one byte visible.
  for (int i = 0; bytes.size() < 200000; ++i) bytes.push_back(static_cast<char>(i * 7));
  return bytes;
}

// Joins status and body so that one comparison covers both; a 200 with an empty body reads
// "200\n".
std::string WithoutHeaders(const FetchResult& r) { return std::to_string(r.status) + "\n" + r.body; }

// The headers of an answer but its Date, which the second it was sent
// decides; the two servers of a comparison may answer a second apart.
HeaderList Undated(const FetchResult& r) {
  // The remaining headers keep their order, so comparing two results also compares the order in
  // which the servers sent them.
  HeaderList out;
  for (const auto& header : r.headers) {
    if (header.first != "Date") out.push_back(header);
  }
  return out;
}

// Two servers over one database: `cached_` as deployed, `plain_` with the
// cache off. Writes go through the cached one, so it must invalidate at
// once; the plain one reads afresh every time.
class CoherenceTest : public ::testing::Test {
 protected:
  // The order of steps matters. The link is made before the second server starts, so that server
  // finds the first one's database under its own sqlite.db. The login comes last and uses
  // cached_url_, which ties the writes made with admin_ to the cached server.
  void SetUp() override {
    // One site behind two servers: the pages name the same public address.
    testing_support::SiteOptions cached;
    cached.env_file = {{"SITE_URL", "http://localhost"}};
    cached_url_ = cached_.StartSite(cached);
    images_ = cached_.work().File("images");
    std::filesystem::create_symlink(cached_.work().File("sqlite.db"), plain_.work().File("sqlite.db"));
    testing_support::SiteOptions plain;
    // IMAGE_STORE points the second server at the first one's pictures. The database link alone
    // shares only the rows, not the files they belong to.
    plain.env_file = {
        {"ANSWER_CACHE_BYTES", "0"}, {"IMAGE_STORE", images_}, {"SITE_URL", "http://localhost"}};
    plain_url_ = plain_.StartSite(plain);
    admin_ = testing_support::LoginAdmin(cached_url_);
  }

  // Ids are read from the uncached server, so a stale list on the cached one cannot hide a new
  // post from the comparison. The list is built anew on each call: after a write it holds the
  // posts that exist then.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths = {"/", "/blog", "/creative", "/digital"};
    for (const std::string& id : testing_support::PostIds(Fetch("GET", plain_url_ + "/blog").body)) {
      paths.push_back("/writing/" + id);
    }
    for (const std::string& id : testing_support::PostIds(Fetch("GET", plain_url_ + "/creative").body)) {
      paths.push_back("/writing/" + id);
    }
    return paths;
  }

  // Every stored picture and its thumbnail, whole, in parts, by HEAD and
  // revalidated: the same on both servers. A range comes first, so after
  // each write the cached server builds its entry for a Range request.
  void ExpectSameMedia() {
    // The ids come straight from the database, so a picture is compared even if no page mentions
    // it.
    for (const std::string& id : testing_support::StoredImageIds(cached_.work().File("sqlite.db"))) {
      for (const std::string& path : {"/api/v1/images/" + id, "/api/v1/thumbs/" + id}) {
        // The validators are taken from the plain server on purpose. Asking the cached one here
        // would build its entry from a whole request, and the Range request below would no longer
        // be the first.
        const FetchResult whole = Fetch("GET", plain_url_ + path);
        // An answer without a tag or date gets a fallback value, so the same list of requests can
        // be sent for it. What counts is that both servers react alike, not which status they
        // choose.
        const std::string etag = whole.Header("ETag").value_or("\"none\"");
        const std::string modified = whole.Header("Last-Modified").value_or("");
        const struct {
          std::string method;
          HeaderList headers;
        } requests[] = {
            {"GET", {{"Range", "bytes=2-9"}}},
            {"GET", {}},
            {"GET", {{"Accept-Encoding", "gzip, br"}}},
            {"GET", {{"Range", "bytes=-3"}}},
            {"GET", {{"Range", "bytes=99999999-"}}},
            {"GET", {{"If-Range", etag}, {"Range", "bytes=0-1"}}},
            {"GET", {{"If-Range", "\"other\""}, {"Range", "bytes=0-1"}}},
            {"GET", {{"If-None-Match", etag}}},
            {"GET", {{"If-None-Match", etag}, {"Range", "bytes=0-1"}}},
            {"GET", {{"If-Modified-Since", modified}}},
            {"HEAD", {}},
            {"HEAD", {{"Range", "bytes=0-1"}}},
        };
        for (const auto& r : requests) {
          // The trace shows the last header only, so a row with If-Range and Range is reported by
          // its Range.
          SCOPED_TRACE(
              r.method + " " + path +
              (r.headers.empty() ? "" : " " + r.headers.back().first + ": " + r.headers.back().second));
          for (int twice = 0; twice < 2; ++twice) {  // a miss, then a hit
            const FetchResult a = Fetch(r.method, cached_url_ + path, r.headers);
            const FetchResult b = Fetch(r.method, plain_url_ + path, r.headers);
            // A different status ends the whole helper, since comparing headers and bodies of
            // unlike answers would only add noise.
            ASSERT_EQ(a.status, b.status);
            EXPECT_EQ(Undated(a), Undated(b));
            // Comparing inside EXPECT_TRUE keeps a failure short: it prints the two sizes and not
            // two bodies of up to hundreds of kilobytes.
            EXPECT_TRUE(a.body == b.body) << a.body.size() << " vs " << b.body.size();
          }
        }
      }
    }
  }

  // Every page, both variants, every coding, and the media: the same on
  // both servers.
  void ExpectSameEverywhere(const std::string& after) {
    // The label names the write that came before, so a failure tells which kind of change was not
    // carried through to the cached server.
    SCOPED_TRACE("after " + after);
    ExpectSameMedia();
    // The rows cross the full page and the HX-Request variant with different codings. An entry
    // kept for one combination and sent for another would differ from the plain server's answer.
    const std::vector<HeaderList> requests = {
        {},
        {{"Accept-Encoding", "gzip"}},
        {{"Accept-Encoding", "br;q=1, gzip;q=0.5"}},
        {{"HX-Request", "true"}},
        {{"HX-Request", "true"}, {"Accept-Encoding", "gzip, br"}},
    };
    for (const std::string& path : Paths()) {
      for (const HeaderList& headers : requests) {
        // For the last row the trace reads, for example, "/blog gzip, br htmx": the value of the
        // last header, then a mark for the two-header case.
        SCOPED_TRACE(path + (headers.empty() ? "" : " " + headers.back().second) +
                     (headers.size() == 2 ? " htmx" : ""));
        for (int twice = 0; twice < 2; ++twice) {  // a miss, then a hit
          const FetchResult a = Fetch("GET", cached_url_ + path, headers);
          const FetchResult b = Fetch("GET", plain_url_ + path, headers);
          ASSERT_EQ(a.status, b.status);
          EXPECT_EQ(Undated(a), Undated(b));
          EXPECT_TRUE(a.body == b.body) << a.body.size() << " vs " << b.body.size();
        }
      }
    }
  }

  // Members are destroyed in reverse order, so plain_ goes before cached_, whose directory holds
  // the database and the pictures that both use. Keep this order of declaration.
  ServerProcess cached_;
  ServerProcess plain_;
  std::string cached_url_;
  std::string plain_url_;
  std::string images_;
  Admin admin_;
};

TEST_F(CoherenceTest, EveryPageMatchesAnUncachedServerAcrossWrites) {
  // This first round also fills the cache. Without it the writes below would find no older
  // entries, and a lack of invalidation could go unnoticed.
  ExpectSameEverywhere("start");
  const FetchResult home_before = Fetch("GET", cached_url_ + "/");
  const std::string etag_before = home_before.Header("ETag").value_or("");
  ASSERT_FALSE(etag_before.empty());

  // AddPost is found through the namespace of its Admin argument, which is why it needs neither a
  // using line nor a prefix. The three posts go to three categories, so that different pages
  // change.
  ASSERT_EQ(
      AddPost(
          admin_,
          {.title = "First", .created = "2024-01-02 03:04:05", .body = "# Hi\n\ntext", .category = "blog"})
          .status,
      200);
  ASSERT_EQ(
      AddPost(admin_,
              {.title = "Home", .created = "2024-01-02 03:04:05", .body = "welcome", .category = "homepage"})
          .status,
      200);
  ASSERT_EQ(
      AddPost(admin_, {.title = "Art", .created = "2024-01-02 03:04:05", .body = "x", .category = "creative"})
          .status,
      200);
  ExpectSameEverywhere("posts");
  // The old validator no longer holds.
  EXPECT_EQ(Fetch("GET", cached_url_ + "/", {{"If-None-Match", etag_before}}).status, 200);

  ASSERT_EQ(testing_support::AddMenu(admin_, "/blog", "Blog").status, 200);
  ExpectSameEverywhere("menu");
  // Two uploads of different kinds: Picture() is in no picture format and gets no thumbnail, while
  // the PNG is 700 pixels wide and gets one that is scaled down.
  ASSERT_EQ(testing_support::Upload(admin_, {.file = Picture(), .title = "Pic", .description = "d"}).status,
            200);
  const std::string png = testing_support::PngPicture(700, 400);
  ASSERT_EQ(testing_support::Upload(admin_, {.file = png, .title = "Png", .description = "d"}).status, 200);
  ExpectSameEverywhere("upload");
  // What was compared is what each request asks for.
  const std::vector<std::string> images = testing_support::StoredImageIds(cached_.work().File("sqlite.db"));
  // The ids come in upload order: images[0] is Picture() and images[1] is the PNG, as the checks
  // below confirm.
  ASSERT_EQ(images.size(), 2u);
  const std::string original = "/api/v1/images/" + images[1];
  EXPECT_TRUE(Fetch("GET", cached_url_ + original).body == png);
  const FetchResult part = Fetch("GET", cached_url_ + original, {{"Range", "bytes=2-9"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of a byte range are included: 2-9 is 9 - 2 + 1 = 8 bytes, starting at offset 2.
  EXPECT_EQ(part.body, png.substr(2, 8));
  const FetchResult thumb = Fetch("GET", cached_url_ + "/api/v1/thumbs/" + images[1]);
  EXPECT_EQ(thumb.status, 200);
  // The picture is 700 pixels wide, so a width of 480 shows that the thumbnail was really made
  // smaller and is not the original.
  EXPECT_EQ(testing_support::Inspect(thumb.body).width, 480);
  EXPECT_EQ(Fetch("GET", cached_url_ + "/api/v1/thumbs/" + images[0]).status, 302);  // no picture

  const std::vector<std::string> ids = testing_support::PostIds(Fetch("GET", plain_url_ + "/blog").body);
  // Of the three posts added above only "First" is in the blog category, so the blog page lists a
  // single id, and that post is changed and then deleted.
  ASSERT_EQ(ids.size(), 1u);
  const std::string update =
      R"({"id":")" + ids[0] +
      R"(","title":"Renamed","created":"2024-01-02 03:04:05","body":"new","category":"blog"})";
  ASSERT_EQ(testing_support::SendJson(admin_, "PATCH", "/admin/posts", update).status, 200);
  ExpectSameEverywhere("update");
  const std::string post = "/writing/" + ids[0];
  // Equality with the plain server would also hold if both showed the old text, so the new title
  // is looked for as well.
  EXPECT_THAT(Fetch("GET", cached_url_ + post).body, HasSubstr("Renamed"));

  ASSERT_EQ(Fetch("DELETE", cached_url_ + "/admin/posts/" + ids[0], admin_.CookieHeader()).status, 200);
  ExpectSameEverywhere("delete");
  EXPECT_NE(WithoutHeaders(Fetch("GET", cached_url_ + post)), "200\n");
}

// A commit made by the sqlite3 shell while the server runs shows within
// the watch's interval; the wait below is bounded generously for a loaded
// machine.
TEST_F(CoherenceTest, AnOutsideCommitShowsSoon) {
  ASSERT_EQ(
      AddPost(admin_, {.title = "Before", .created = "2024-01-02 03:04:05", .body = "b", .category = "blog"})
          .status,
      200);
  // This request does two jobs: it proves that the post is shown, and it leaves a kept page with
  // the old title for the outside commit to make stale.
  ASSERT_THAT(Fetch("GET", cached_url_ + "/blog").body, HasSubstr("Before"));
  // The path stands in single quotes and the statement in double quotes, so the shell passes the
  // single quotes inside the SQL on to sqlite3.
  const std::string command = "sqlite3 '" + cached_.work().File("sqlite.db") +
                              "' \"UPDATE posts SET title = 'Outside' WHERE title = 'Before'\"";
  // A status other than 0 stops the test here, for instance when the shell finds no sqlite3; the
  // wait below would otherwise run its full length for nothing.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The steady clock keeps the limit at ten seconds even if the system time is set meanwhile. The
  // loop asks every 50 ms and leaves as soon as the new title appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string body;
  while (std::chrono::steady_clock::now() < deadline) {
    body = Fetch("GET", cached_url_ + "/blog").body;
    if (body.find("Outside") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The check stands after the loop, so a timeout fails with the last page received and not with a
  // bare "too late".
  EXPECT_THAT(body, HasSubstr("Outside"));
  // Only now is a full comparison fair: before the change was noticed, the two servers could
  // rightly differ.
  ExpectSameEverywhere("outside commit");
}

// One server and one set of content serve the whole suite, which spares a start per test. The
// tests therefore share state: one of them adds a post, so no test may rely on page tags or post
// counts seen in another.
class HttpCachingTest : public ::testing::Test {
 protected:
  // The shared objects are held by pointer so that the server starts here and stops in
  // TearDownTestSuite, not during the program's static initialisation and exit.
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    base_ = new std::string(server_->StartSite());
    admin_ = new Admin(testing_support::LoginAdmin(*base_));
    testing_support::Upload(*admin_, {.file = Picture(), .title = "Pic", .description = "d"});
    testing_support::Upload(
        *admin_, {.file = testing_support::PngPicture(600, 300), .title = "Png", .description = "d"});
    testing_support::AddAsset(*admin_, "logo.png", "\x89PNG....");
    for (int i = 0; i < 3; ++i) {
      AddPost(*admin_, {.title = "Post " + std::to_string(i),
                        .created = "2024-01-02 03:04:05",
                        .body = std::string(3000, 'w'),
                        .category = "blog"});
    }
    // The results of the uploads are not looked at; at() below throws if fewer than two pictures
    // were stored, so no test runs with an invented address.
    const std::vector<std::string> ids = testing_support::StoredImageIds(server_->work().File("sqlite.db"));
    // Upload order decides the roles. The first id is Picture(), whose bytes ImageRanges can
    // compute again; the second is the PNG, the one with a thumbnail.
    image_ = new std::string("/api/v1/images/" + ids.at(0));
    thumb_ = new std::string("/api/v1/thumbs/" + ids.at(1));
    thumb_file_ = new std::string(server_->work().File("images/" + ids.at(1) + ".thumb.webp"));
  }
  // Objects are freed in the reverse order of their creation, the server last. Deleting a pointer
  // that is still null does nothing, so a setup that stopped halfway is also cleaned up.
  static void TearDownTestSuite() {
    delete thumb_file_;
    delete thumb_;
    delete image_;
    delete admin_;
    delete base_;
    delete server_;
  }
  static FetchResult Get(const std::string& path, const HeaderList& headers = {}) {
    return Fetch("GET", *base_ + path, headers);
  }

  static ServerProcess* server_;
  static std::string* base_;
  static Admin* admin_;
  static std::string* image_;
  static std::string* thumb_;       // of a picture that has one
  static std::string* thumb_file_;  // where it is stored
};
ServerProcess* HttpCachingTest::server_ = nullptr;
std::string* HttpCachingTest::base_ = nullptr;
Admin* HttpCachingTest::admin_ = nullptr;
std::string* HttpCachingTest::image_ = nullptr;
std::string* HttpCachingTest::thumb_ = nullptr;
std::string* HttpCachingTest::thumb_file_ = nullptr;

TEST_F(HttpCachingTest, CacheControlByRoute) {
  // The page's own link supplies the version. The text searched for is 25 characters long, so the
  // 16 characters of the version start at at + 25. If the link is not found the result is empty
  // and the size check stops the test.
  const std::string css_version = [] {
    const std::string home = Get("/").body;
    const std::size_t at = home.find("/api/v1/cdn/custom.css?v=");
    return at == std::string::npos ? std::string() : home.substr(at + 25, 16);
  }();
  ASSERT_EQ(css_version.size(), 16u);
  // The same stylesheet appears with and without its version: the versioned address may be kept
  // for a year because new content gets a new address, while the bare one has to be revalidated.
  // Failures are no-store, and /admin/panel stays private whether it redirects or answers.
  const struct {
    std::string method;
    std::string path;
    bool session;
    int status;
    std::string cache_control;
  } cases[] = {
      {"GET", "/", false, 200, "public, no-cache"},
      {"GET", "/blog", false, 200, "public, no-cache"},
      {"GET", "/creative", false, 200, "public, no-cache"},
      {"GET", "/digital", false, 200, "public, no-cache"},
      {"GET", "/writing/00000000-0000-4000-8000-000000000000", false, 500, "no-store"},
      {"GET", "/api/v1/cdn/custom.css?v=" + css_version, false, 200, "public, max-age=31536000, immutable"},
      {"GET", "/api/v1/cdn/custom.css", false, 200, "public, no-cache"},
      {"GET", "/api/v1/cdn/nothing.css", false, 500, "no-store"},
      {"GET", *image_, false, 200, "public, max-age=86400, must-revalidate"},
      {"GET", *thumb_, false, 200, "public, max-age=86400, must-revalidate"},
      {"GET", "/api/v1/thumbs/00000000-0000-4000-8000-000000000000", false, 404, "no-store"},
      {"GET", "/api/v1/assets/logo.png", false, 200, "public, max-age=86400, must-revalidate"},
      {"GET", "/login", false, 200, "private, no-store"},
      {"GET", "/admin/panel", false, 302, "private, no-store"},
      {"GET", "/admin/panel", true, 200, "private, no-store"},
      {"GET", "/admin/posts/all", true, 200, "private, no-store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.session ? " (session)" : ""));
    const FetchResult r = Fetch(c.method, *base_ + c.path, c.session ? admin_->CookieHeader() : HeaderList{});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Cache-Control").value_or(""), c.cache_control);
  }
  // The login that sets a cookie is never stored anywhere.
  const FetchResult login = Fetch("POST", *base_ + "/login", {{"Content-Type", "application/json"}},
                                  R"({"username":"admin","password":"correct horse"})");
  // A session cookie proves that the login succeeded; the Cache-Control check would otherwise pass
  // judgement on a refusal.
  ASSERT_TRUE(login.Header("Set-Cookie"));
  EXPECT_EQ(login.Header("Cache-Control").value_or(""), "private, no-store");
}

TEST_F(HttpCachingTest, ValidatorsAnd304) {
  for (const std::string& path :
       std::vector<std::string>{"/", "/blog", "/digital", "/api/v1/cdn/bootstrap.min.css",
                                "/api/v1/assets/logo.png", *image_, *thumb_}) {
    SCOPED_TRACE(path);
    const FetchResult full = Get(path);
    ASSERT_EQ(full.status, 200);
    const std::string etag = full.Header("ETag").value_or("");
    // The shortest useful tag has three characters: two quotes and something between them. A weak
    // tag would begin with W/ and fail the next check.
    ASSERT_GE(etag.size(), 3u);
    EXPECT_EQ(etag.front(), '"');  // strong
    const FetchResult again = Get(path, {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    // A 304 has to repeat the tag and the Cache-Control of the full answer, because the client
    // refreshes its stored copy from them.
    EXPECT_EQ(again.Header("ETag").value_or(""), etag);
    EXPECT_EQ(again.Header("Cache-Control"), full.Header("Cache-Control"));
    // The counter-check: a tag that does not match must bring the full page, so a server that
    // answered every conditional request with 304 would fail.
    EXPECT_EQ(Get(path, {{"If-None-Match", "\"something-else\""}}).status, 200);
  }
  // Images and cdn files are also validated by date.
  for (const std::string& path : std::vector<std::string>{"/api/v1/cdn/custom.css", *image_, *thumb_}) {
    SCOPED_TRACE(path);
    const std::string modified = Get(path).Header("Last-Modified").value_or("");
    ASSERT_FALSE(modified.empty());
    // The date is sent back exactly as received, and an equal date counts as unchanged. The date
    // in 2000 lies before the file was written, so the full answer is due.
    EXPECT_EQ(Get(path, {{"If-Modified-Since", modified}}).status, 304);
    EXPECT_EQ(Get(path, {{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}).status, 200);
  }
}

// Pictures and thumbnails are dated by their files and keep their tags
// across writes: a client's copy stays valid while the file is the same.
TEST_F(HttpCachingTest, MediaValidatorsComeFromTheirFiles) {
  // The keyword struct is needed because stat is also the name of the function called on the next
  // line.
  struct stat st {};
  ASSERT_EQ(::stat(thumb_file_->c_str(), &st), 0);
  const FetchResult thumb = Get(*thumb_);
  ASSERT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.Header("Content-Type").value_or(""), "image/webp");
  // The expected date is made from the file's own modification time, which shows that the header
  // is neither the time of the request nor that of the upload's row.
  EXPECT_EQ(thumb.Header("Last-Modified").value_or(""), http::HttpDate(st.st_mtime));
  const FetchResult image = Get(*image_);
  ASSERT_NE(image.Header("ETag"), thumb.Header("ETag"));

  // A write lands between the two rounds of requests. It changes pages, but the tags and dates of
  // pictures must come out the same as before.
  ASSERT_EQ(
      AddPost(*admin_, {.title = "Later", .created = "2024-01-02 03:04:05", .body = "l", .category = "blog"})
          .status,
      200);
  for (const FetchResult* before : {&thumb, &image}) {
    const std::string etag = before->Header("ETag").value_or("");
    // The address tells which of the two answers is being looked at and so which path to ask
    // again.
    const std::string& path = before == &thumb ? *thumb_ : *image_;
    SCOPED_TRACE(path);
    const FetchResult after = Get(path);
    EXPECT_EQ(after.Header("ETag").value_or(""), etag);
    EXPECT_EQ(after.Header("Last-Modified"), before->Header("Last-Modified"));
    EXPECT_TRUE(after.body == before->body);
    const FetchResult revalidated = Get(path, {{"If-None-Match", etag}});
    EXPECT_EQ(revalidated.status, 304);
    EXPECT_TRUE(revalidated.body.empty());
    // A 304 has no body, so it must not describe one with a Content-Type.
    EXPECT_FALSE(revalidated.Header("Content-Type"));
  }
}

TEST_F(HttpCachingTest, HeadHasTheHeadersOfGetAndNoBody) {
  for (const std::string& path : std::vector<std::string>{"/", "/blog", "/digital", "/login",
                                                          "/api/v1/cdn/htmx.min.js", *image_, *thumb_}) {
    SCOPED_TRACE(path);
    // Both requests ask for gzip, since length, tag and coding depend on the variant. The body is
    // kept as it was sent, still compressed, so its size is what the Content-Length of HEAD has to
    // state.
    const FetchResult get = Get(path, {{"Accept-Encoding", "gzip"}});
    const FetchResult head = Fetch("HEAD", *base_ + path, {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(head.status, 200) << head.error;
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.Header("Content-Length").value_or(""), std::to_string(get.body.size()));
    EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
    EXPECT_EQ(head.Header("Content-Encoding"), get.Header("Content-Encoding"));
  }
  EXPECT_EQ(Fetch("HEAD", *base_ + "/nothing").status, 404);
}

TEST_F(HttpCachingTest, ImageRanges) {
  const std::string whole = Picture();
  const FetchResult part = Get(*image_, {{"Range", "bytes=2-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.substr(2, 8));
  EXPECT_EQ(part.Header("Content-Range").value_or(""), "bytes 2-9/" + std::to_string(whole.size()));
  // A suffix range counts from the end: of 200000 bytes, the last 3 are 199997 to 199999.
  const FetchResult tail = Get(*image_, {{"Range", "bytes=-3"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, whole.substr(whole.size() - 3));
  const FetchResult beyond = Get(*image_, {{"Range", "bytes=" + std::to_string(whole.size()) + "-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.Header("Content-Range").value_or(""), "bytes */" + std::to_string(whole.size()));
  const FetchResult full = Get(*image_);
  EXPECT_EQ(full.body, whole);
  EXPECT_EQ(full.Header("Accept-Ranges").value_or(""), "bytes");
  // If-Range: the part while the tag or the date holds, else the whole.
  const std::string etag = full.Header("ETag").value_or("");
  const std::string modified = full.Header("Last-Modified").value_or("");
  // With a matching tag or date the client's copy is current and a part can be added to it.
  // Otherwise a part would be joined to other content, so the whole picture is sent with status
  // 200.
  const struct {
    std::string if_range;
    int status;
  } conditions[] = {{etag, 206}, {modified, 206}, {"\"other\"", 200}, {"Sat, 01 Jan 2000 00:00:00 GMT", 200}};
  for (const auto& c : conditions) {
    SCOPED_TRACE(c.if_range);
    const FetchResult r = Get(*image_, {{"If-Range", c.if_range}, {"Range", "bytes=0-1"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.status == 206 ? whole.substr(0, 2) : whole);
  }
  // An unsatisfiable range is a failure: never kept.
  EXPECT_EQ(Get(*image_, {{"Range", "bytes=" + std::to_string(whole.size()) + "-"}})
                .Header("Cache-Control")
                .value_or(""),
            "no-store");
}

TEST_F(HttpCachingTest, CompressionNegotiation) {
  for (const std::string path : {"/", "/blog", "/api/v1/cdn/bootstrap.min.css", "/api/v1/cdn/htmx.min.js"}) {
    SCOPED_TRACE(path);
    const std::string identity = Get(path).body;
    // Rules out an empty or very short answer, against which the comparisons below would prove
    // little.
    ASSERT_GT(identity.size(), 1000u);
    // What the rows establish: br wins at equal weight and for "*", a higher weight beats that
    // preference, q=0 forbids a coding, and with nothing usable the answer is sent uncompressed.
    const struct {
      const char* accept;
      const char* coding;
    } cases[] = {
        {"gzip", "gzip"},   {"br", "br"},
        {"gzip, br", "br"}, {"br;q=0, gzip", "gzip"},
        {"gzip;q=0", ""},   {"zstd, compress", ""},
        {"*;q=0", ""},      {"identity", ""},
        {"*", "br"},        {"br;q=0.1, gzip;q=0.9", "gzip"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.accept);
      const FetchResult r = Get(path, {{"Accept-Encoding", c.accept}});
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("Content-Encoding").value_or(""), c.coding);
      // Vary is required on the uncompressed answers too. A shared cache could otherwise hand one
      // client's variant to a client that cannot read it.
      EXPECT_THAT(r.Header("Vary").value_or(""), HasSubstr("Accept-Encoding"));
      // The decoder is chosen by the coding the row expects, and the result must equal the
      // uncompressed page byte for byte.
      const std::string decoded = std::string(c.coding) == "gzip" ? Gunzip(r.body)
                                  : std::string(c.coding) == "br" ? Unbrotli(r.body)
                                                                  : r.body;
      EXPECT_TRUE(decoded == identity);
    }
  }
  // Pictures are sent as they are.
  for (const std::string& path : std::vector<std::string>{*image_, *thumb_, "/api/v1/assets/logo.png"}) {
    const FetchResult r = Get(path, {{"Accept-Encoding", "gzip, br"}});
    EXPECT_FALSE(r.Header("Content-Encoding")) << path;
    EXPECT_FALSE(r.Header("Vary")) << path;
  }
}

}  // namespace
