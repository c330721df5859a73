#include "helpers/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using helpers::Error;
using helpers::ReadFileOptions;
using helpers::ReadWholeFile;
using helpers::ReasonCase;

class FilesTest : public testing::Test {
 protected:
  FilesTest() {
    dir_.Write("data.bin", std::string("bytes\0with a NUL", 16));
    dir_.Write("sub/keep", "");
    ::mkfifo(dir_.File("pipe").c_str(), 0600);
  }
  testing_support::TempDir dir_;
};

TEST_F(FilesTest, ReadsTheWholeFileByteForByte) {
  const std::string big(300 * 1024, 'x');  // larger than any first guess at the size
  dir_.Write("big", big);
  for (const auto& [name, want] : {std::pair<std::string, std::string>{"data.bin", std::string("bytes\0with a NUL", 16)},
                                   {"big", big},
                                   {"sub/keep", ""}}) {
    helpers::Result<std::string> read = ReadWholeFile(dir_.File(name));
    ASSERT_TRUE(read.ok()) << name << ": " << read.err.message();
    EXPECT_EQ(read.value, want) << name;
  }
}

TEST_F(FilesTest, ErrorsNameTheCallTheFileAndTheReasonAsAsked) {
  const std::string missing = dir_.File("missing");
  const std::string sub = dir_.File("sub");
  const struct {
    std::string path;
    ReadFileOptions options;
    std::string message;
    Error::Kind kind;
  } cases[] = {
      {missing, {}, "open " + missing + ": no such file or directory", Error::Kind::kNotExists},
      {missing, {.reason = ReasonCase::kAsWritten}, "open " + missing + ": No such file or directory",
       Error::Kind::kNotExists},
      {missing, {.shown_name = "missing"}, "open missing: no such file or directory", Error::Kind::kNotExists},
      {sub, {}, "read " + sub + ": is a directory", Error::Kind::kOther},
      {sub, {.reason = ReasonCase::kAsWritten, .regular_only = true}, "read " + sub + ": Is a directory",
       Error::Kind::kOther},
      {dir_.File("pipe"), {.shown_name = "pipe", .regular_only = true}, "read pipe: not a regular file",
       Error::Kind::kOther},
  };
  for (const auto& c : cases) {
    helpers::Result<std::string> read = ReadWholeFile(c.path, c.options);
    ASSERT_FALSE(read.ok()) << c.message;
    EXPECT_EQ(read.err.message(), c.message);
    EXPECT_EQ(read.err.kind(), c.kind) << c.message;
  }
}

TEST_F(FilesTest, WriteNewFileCreatesOnlyAFileThatIsNotThereYet) {
  const std::string path = dir_.File("new");
  EXPECT_FALSE(helpers::WriteNewFile(path, std::string("a\0b", 3)));
  EXPECT_EQ(dir_.Read("new"), std::string("a\0b", 3));

  const Error again = helpers::WriteNewFile(path, "other", ReasonCase::kAsWritten);
  EXPECT_EQ(again.message(), "open " + path + ": File exists");
  EXPECT_EQ(dir_.Read("new"), std::string("a\0b", 3)) << "an existing file must stay as it was";
}

}  // namespace
