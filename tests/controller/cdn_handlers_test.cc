// Media and static delivery: images, assets and the content tree's cdn folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "controller/handler_fixture.h"
#include "support/temp_dir.h"

namespace controller {
namespace {

using controller_testing::BodyOf;
using controller_testing::HeaderOf;

std::string notServed(const std::string& msg) {
  return R"({"Error":"Could not serve the requested file","msg":")" + msg + R"("})";
}

// Serves from a temporary directory named by IMAGE_STORE. The base class builds the controller
// before this constructor body sets the variable, so these tests rely on the handler reading it
// after construction, at the latest when a request arrives.
class ImageTest : public controller_testing::HandlerTest {
 protected:
  ImageTest() {
    // The length is given because the content holds a NUL: 2 marker bytes, `jpeg`, the NUL and
    // `bytes` make 12. Without it the string would end after 6 bytes, and a handler that cuts at a
    // NUL would go unnoticed.
    tmp_.Write("images/abc-123", std::string("\xff\xd8jpeg\0bytes", 12));
    // A real file right beside the image directory, so `../secret` names something that exists and
    // its refusal can't be put down to a missing file.
    tmp_.Write("secret", "outside the image directory");
    std::filesystem::create_directories(tmp_.File("images/sub"));
    ::setenv("IMAGE_STORE", tmp_.File("images").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable has to go before another test
  // runs; the directory it names is removed with tmp_.
  ~ImageTest() override { ::unsetenv("IMAGE_STORE"); }

  http::Response Serve(std::string file) {
    http::Request req = WithParam("file", std::move(file));
    http::Response res;
    c_->ServeImage(req, res);
    return res;
  }

  testing_support::TempDir tmp_;
};

TEST_F(ImageTest, ServesTheFileAsJpeg) {
  http::Response res = Serve("abc-123");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "image/jpeg");
  EXPECT_EQ(BodyOf(res), std::string("\xff\xd8jpeg\0bytes", 12));
}

// A well-formed name that can't be served gets the text `no such file or directory`, while a
// refused name gets `file does not exist`; the two texts tell which check answered.
TEST_F(ImageTest, MissingFileOrDirectoryIs500NotFound) {
  http::Response missing = Serve("no-such-id");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(HeaderOf(missing, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(BodyOf(missing), notServed("open no-such-id: no such file or directory"));

  // Only regular files are served: a directory is not there.
  http::Response dir = Serve("sub");
  EXPECT_EQ(dir.status, 500);
  EXPECT_EQ(BodyOf(dir), notServed("open sub: no such file or directory"));
}

TEST_F(ImageTest, NamesThatLeaveTheDirectoryAreRefused) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"..", ".."},
      {".", "."},
      {"../secret", "../secret"},
      {"sub/../../secret", "sub/../../secret"},
      {std::string("abc-123\0x", 9), "abc-123\\u0000x"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.shown);
    http::Response res = Serve(tc.name);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(BodyOf(res), notServed("open " + tc.shown + ": file does not exist"));
  }
}

TEST_F(ImageTest, ErrorTextsNeverShowTheImageDirectory) {
  const std::string body = BodyOf(Serve("no-such-id"));
  EXPECT_EQ(body.find(tmp_.path()), std::string::npos) << body;
}

class AssetTest : public controller_testing::HandlerTest {
 protected:
  http::Response Serve(std::string file) {
    http::Request req = WithParam("file", std::move(file));
    http::Response res;
    c_->ServeAsset(req, res);
    return res;
  }
};

// A request matches by containment and the first hit is taken, even over a later exact name:
// `menu.png` is part of `big-menu.png`, which stands first, so the body is `first` and not
// `exact`.
TEST_F(AssetTest, FirstAssetWhoseNameContainsTheRequestWins) {
  store_.assets = {{"big-menu.png", std::string("first")},
                   {"menu.png", std::string("exact")},
                   {"github.png", std::string("gh")}};
  const struct {
    const char* name;
    const char* body;
  } cases[] = {{"menu.png", "first"}, {"github.png", "gh"}, {"png", "first"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    http::Response res = Serve(tc.name);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(HeaderOf(res, "Content-Type"), "image/png");
    EXPECT_EQ(BodyOf(res), tc.body);
  }
}

TEST_F(AssetTest, NoMatchIsPlainText404) {
  store_.assets = {{"github.png", std::string("gh")}};
  http::Response res = Serve("menu.png");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text");
  EXPECT_EQ(BodyOf(res), "Couldnt find the image requested.");
}

// The reason goes to the log while the client gets a bare 500 with an empty body. Capturing has to
// start before the request, or the line would be missed.
TEST_F(AssetTest, StoreFailureIs500AndLogged) {
  store_.Fail("FindAsset", "database is locked");
  testing::internal::CaptureStderr();
  http::Response res = Serve("menu.png");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(res.body.empty());
  EXPECT_NE(log.find("database is locked"), std::string::npos);
}

// The keys of files_ are paths from the root of the tree, while requests name files relative to
// `cdn`. The login page lies outside that folder on purpose of the escape test: a name that
// climbed out would find a real file.
class GenericTest : public controller_testing::HandlerTest {
 protected:
  GenericTest() {
    files_.files["cdn/custom.css"] = "body{}";
    files_.files["cdn/htmx.min.js"] = "htmx";
    files_.files["cdn/bootstrap.min.css.map"] = "{}";
    files_.files["cdn/logo.SVG"] = "<svg/>";
    files_.files["html/login.html"] = "{{!block login}}{{!end}}";
    files_.directories = {"cdn", "cdn/fonts"};
  }
  http::Response Serve(std::string file) {
    http::Request req = WithParam("file", std::move(file));
    http::Response res;
    c_->ServeGeneric(req, res);
    return res;
  }
};

TEST_F(GenericTest, ServesCdnFilesByExtension) {
  const struct {
    const char* file;
    const char* type;
    const char* body;
  } cases[] = {
      {"custom.css", "text/css", "body{}"},
      {"htmx.min.js", "text/javascript", "htmx"},
      {"bootstrap.min.css.map", "application/json", "{}"},
      {"logo.SVG", "text", "<svg/>"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file);
    http::Response res = Serve(tc.file);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(HeaderOf(res, "Content-Type"), tc.type);
    EXPECT_EQ(BodyOf(res), tc.body);
  }
  // The first request asked for `custom.css`, so this shows that the handler puts the folder in
  // front before it opens anything.
  EXPECT_EQ(files_.opened.front(), "cdn/custom.css");
}

// Compares addresses, not contents: MemorySource hands out a view of the string in its map, so an
// equal pointer means that no step up to the response copied the bytes.
TEST_F(GenericTest, SendsTheTreeBytesWithoutACopy) {
  http::Response res = Serve("custom.css");
  EXPECT_EQ(res.body.view().data(), files_.files["cdn/custom.css"].data());
}

// The text after `msg` is the source's own error, passed on unchanged. A directory opens without
// trouble and fails at the read, hence `read` instead of `open`.
TEST_F(GenericTest, MissingFileOrDirectoryIs500WithTheSourceError) {
  http::Response missing = Serve("nope.css");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(BodyOf(missing), notServed("open cdn/nope.css: file does not exist"));

  http::Response dir = Serve("fonts");
  EXPECT_EQ(dir.status, 500);
  EXPECT_EQ(BodyOf(dir), notServed("read cdn/fonts: is a directory"));
}

TEST_F(GenericTest, NamesThatLeaveCdnNeverReachTheSource) {
  for (std::string name : {std::string(".."), std::string("."), std::string("../html/login.html"),
                           std::string("a\0b", 3), std::string()}) {
    SCOPED_TRACE(name);
    http::Response res = Serve(name);
    EXPECT_EQ(res.status, 500);
    EXPECT_NE(BodyOf(res).find("file does not exist"), std::string::npos);
  }
  // MemorySource records a name before it looks it up, so an empty list proves that the names were
  // refused earlier, not merely not found.
  EXPECT_TRUE(files_.opened.empty());
}

}  // namespace
}  // namespace controller
