/*
 * Checks which content source NewContentLayer picks for an option and what it prints, then that
 * ReadToString returns a whole file or ends the process. The ordinary tests capture stdout,
 * whereas the fatal cases run in a child process whose stderr is matched against a pattern.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "webpages/content_source.h"

namespace webpages {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Matches the date and time at the start of a fatal log line; the tests append the expected
// message.
constexpr const char* kStamp = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

TEST(NewContentLayer, EmbedAnnouncesAndServesTheTree) {
  CaptureStdout();
  auto source = NewContentLayer("embed");
  EXPECT_EQ(GetCapturedStdout(), "Using embed files to pull html templates\n");
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->Open("cdn/custom.css").ok());
}

TEST(NewContentLayer, FilesystemAnnouncesAndReadsTheWebRoot) {
  testing_support::TempDir root;
  root.Write("cdn/custom.css", "from disk");
  testing_support::ScopedEnv env("WEB_ROOT", root.path());
  CaptureStdout();
  auto source = NewContentLayer("filesystem");
  EXPECT_EQ(GetCapturedStdout(), "Using filesystem to pull html templates\n");
  ASSERT_NE(source, nullptr);
  // A second capture keeps the path that the filesystem source prints on Open out of the test
  // output.
  CaptureStdout();
  EXPECT_EQ(ReadToString(*source, "cdn/custom.css"), "from disk");
  GetCapturedStdout();
}

TEST(NewContentLayerDeathTest, AnyOtherOptionIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The option must match exactly: a capital letter, an empty string and a trailing space are each
  // refused.
  for (const std::string opt : {"Embed", "", "fs", "filesystem "}) {
    EXPECT_EXIT(NewContentLayer(opt), testing::ExitedWithCode(1),
                std::string(kStamp) + "Unknown option was passed: " + opt + "\n$")
        << '"' << opt << '"';
  }
}

TEST(ReadToString, ReturnsTheWholeText) {
  auto source = NewEmbeddedSource();
  auto file = source->Open("html/home.html");
  ASSERT_TRUE(file.ok());
  auto body = file.value->ReadAll();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(ReadToString(*source, "html/home.html"), body.value.view());
}

TEST(ReadToStringDeathTest, OpenAndReadFailuresAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto source = NewEmbeddedSource();
  // The open error and the text after it form one line with no separator, so "exist" runs straight
  // into "couldnt".
  EXPECT_EXIT(ReadToString(*source, "html/missing.html"), testing::ExitedWithCode(1),
              std::string(kStamp) +
                  "open html/missing.html: file does not existcouldnt open the file: html/missing.html\n$");
  // A directory of the embedded tree opens but can't be read, which reaches the second failure
  // path.
  EXPECT_EXIT(ReadToString(*source, "html"), testing::ExitedWithCode(1),
              std::string(kStamp) + "Could not read the file: html\n$");
}

}  // namespace
}  // namespace webpages
