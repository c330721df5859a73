/*
 * Checks that FilesystemWebpages joins WEB_ROOT and the requested name, prints the resulting path
 * to stdout and reads the file from disk. The fixture supplies a small tree in a temporary
 * directory, and each test sets WEB_ROOT before it opens anything. Several tests compare the
 * printed text exactly, because a failed open adds its reason to the same output.
 */
#include "webpages/filesystem_source.h"

#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace webpages {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_support::ScopedEnv;

// Writes two files before each test. WEB_ROOT is not set here, so a test that opens a file has to
// set it first.
class FilesystemSourceTest : public testing::Test {
 protected:
  FilesystemSourceTest() {
    root_.Write("cdn/custom.css", "body { color: red; }");
    root_.Write("html/home.html", "{{!block home}}home{{!end}}");
  }

  // Opens `name` and reads it, returning what was printed meanwhile.
  std::string OpenAndRead(std::string_view name, helpers::Result<helpers::Body>* out) const {
    // The capture covers Open alone; ReadAll runs after it has ended, so the returned text holds
    // only what Open printed.
    CaptureStdout();
    auto file = source_.Open(name);
    std::string printed = GetCapturedStdout();
    if (file.ok()) {
      *out = file.value->ReadAll();
    } else {
      *out = file.err;
    }
    return printed;
  }

  testing_support::TempDir root_;
  FilesystemWebpages source_;
};

TEST_F(FilesystemSourceTest, PrintsTheJoinedPathAndReadsTheFileOnce) {
  struct Case {
    std::string web_root;
    std::string name;
    std::string expected_path;
    std::string expected_bytes;
  };
  // The joined path is cleaned before it is printed and opened. In the last case the root ends in
  // "//cdn/.." and the name is "html//home.html"; "cdn/.." cancels out and the doubled slashes
  // collapse, leaving /html/home.html below the directory.
  const Case cases[] = {
      {root_.path(), "cdn/custom.css", root_.path() + "/cdn/custom.css", "body { color: red; }"},
      {root_.path() + "/", "cdn/custom.css", root_.path() + "/cdn/custom.css", "body { color: red; }"},
      {root_.path(), "cdn/../html/home.html", root_.path() + "/html/home.html",
       "{{!block home}}home{{!end}}"},
      {root_.path() + "//cdn/..", "html//home.html", root_.path() + "/html/home.html",
       "{{!block home}}home{{!end}}"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("WEB_ROOT", c.web_root);
    helpers::Result<helpers::Body> body;
    EXPECT_EQ(OpenAndRead(c.name, &body), c.expected_path + "\n") << c.web_root << " + " << c.name;
    ASSERT_TRUE(body.ok()) << body.err.message();
    EXPECT_EQ(body.value.view(), c.expected_bytes);
    // Bytes from disk have an owner, unlike the views that the embedded source returns.
    EXPECT_NE(body.value.owned(), nullptr);
  }
}

// With no root, no slash may be put in front: "no-such-dir/x.css" must not turn into
// "/no-such-dir/x.css". The missing directory makes the open fail, so the message shows the path
// that was really used.
TEST_F(FilesystemSourceTest, EmptyWebRootLeavesTheNameRelative) {
  for (std::optional<std::string> unset_or_empty :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("WEB_ROOT", unset_or_empty);
    helpers::Result<helpers::Body> body;
    std::string printed = OpenAndRead("no-such-dir/x.css", &body);
    EXPECT_EQ(printed,
              "no-such-dir/x.css\nError opening the file: no-such-dir/x.css because "
              "open no-such-dir/x.css: no such file or directory");
  }
}

TEST_F(FilesystemSourceTest, FailedOpenPrintsItsReasonWithoutLineEnd) {
  ScopedEnv env("WEB_ROOT", root_.path());
  const std::string path = root_.path() + "/cdn/missing.css";
  // The answer names the file within the tree; only the log shows the path.
  const std::string reason = "open cdn/missing.css: no such file or directory";

  CaptureStdout();
  auto file = source_.Open("cdn/missing.css");
  // Printing right behind the error shows that it ends without a line break: "next" must follow
  // the reason directly.
  std::printf("next\n");
  // Pushes the buffered text into the captured stream before it is read back.
  std::fflush(stdout);
  std::string printed = GetCapturedStdout();

  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.err.message(), reason);
  EXPECT_EQ(file.err.kind(), helpers::Error::Kind::kNotExists);
  EXPECT_EQ(printed, path + "\nError opening the file: " + path + " because " + reason + "next\n");
}

// Here a directory already fails at Open, whereas the embedded source opens it and fails at
// ReadAll.
TEST_F(FilesystemSourceTest, ADirectoryIsNotFound) {
  ScopedEnv env("WEB_ROOT", root_.path());
  auto file = source_.Open("cdn");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.err.message(), "open cdn: no such file or directory");
  EXPECT_EQ(file.err.kind(), helpers::Error::Kind::kNotExists);
}

// The same source object has to follow the variable from one directory to the other, so the root
// can't be remembered from an earlier Open.
TEST_F(FilesystemSourceTest, ReadsWebRootAtEachOpen) {
  testing_support::TempDir other;
  other.Write("cdn/custom.css", "other");
  ScopedEnv env("WEB_ROOT", root_.path());
  helpers::Result<helpers::Body> body;

  OpenAndRead("cdn/custom.css", &body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value.view(), "body { color: red; }");

  env.Set("WEB_ROOT", other.path());
  EXPECT_EQ(OpenAndRead("cdn/custom.css", &body), other.path() + "/cdn/custom.css\n");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value.view(), "other");
}

TEST_F(FilesystemSourceTest, ChangesUnderTheWebRootShowAtTheNextOpen) {
  ScopedEnv env("WEB_ROOT", root_.path());
  helpers::Result<helpers::Body> body;
  // Replaces the text written by the fixture after source_ was constructed; a source that loaded
  // the tree at construction would still return the old one.
  root_.Write("cdn/custom.css", "edited");
  OpenAndRead("cdn/custom.css", &body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value.view(), "edited");
}

}  // namespace
}  // namespace webpages
