/*
 * Checks file reading, creation and lookup below a directory against real files in temporary
 * directories. FilesTest covers ReadWholeFile and WriteNewFile, with the exact wording of their
 * errors. BeneathTest builds a directory with links and names that lead out of it, then asks
 * ReadFileBeneath and OpenBeneath for each. Both fixtures create their files in the constructor,
 * so each test starts with a fresh tree.
 */
#include "helpers/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <optional>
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
    // The length is given because a plain C string would end at the NUL: 5 + 1 + 10 = 16 bytes.
    dir_.Write("data.bin", std::string("bytes\0with a NUL", 16));
    dir_.Write("sub/keep", "");
    ::mkfifo(dir_.File("pipe").c_str(), 0600);
  }
  testing_support::TempDir dir_;
};

// Covers the three sizes that matter to a read loop: a few bytes with a NUL among them, 307200
// bytes, and none at all, where an empty result is still a success.
TEST_F(FilesTest, ReadsTheWholeFileByteForByte) {
  const std::string big(300 * 1024, 'x');  // larger than any first guess at the size
  dir_.Write("big", big);
  for (const auto& [name, want] :
       {std::pair<std::string, std::string>{"data.bin", std::string("bytes\0with a NUL", 16)},
        {"big", big},
        {"sub/keep", ""}}) {
    helpers::Result<std::string> read = ReadWholeFile(dir_.File(name));
    ASSERT_TRUE(read.ok()) << name << ": " << read.err.message();
    EXPECT_EQ(read.value, want) << name;
  }
}

// Opening a directory for reading works and the read then fails, so its message says "read" where
// a missing file says "open". By default the reason starts in lower case; kAsWritten keeps the
// system's spelling. shown_name replaces the path in the message. The FIFO is read with
// regular_only, since a plain blocking open of it would wait for a writer.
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
      {missing,
       {.reason = ReasonCase::kAsWritten},
       "open " + missing + ": No such file or directory",
       Error::Kind::kNotExists},
      {missing,
       {.shown_name = "missing"},
       "open missing: no such file or directory",
       Error::Kind::kNotExists},
      {sub, {}, "read " + sub + ": is a directory", Error::Kind::kOther},
      {sub,
       {.reason = ReasonCase::kAsWritten, .regular_only = true},
       "read " + sub + ": Is a directory",
       Error::Kind::kOther},
      {dir_.File("pipe"),
       {.shown_name = "pipe", .regular_only = true},
       "read pipe: not a regular file",
       Error::Kind::kOther},
  };
  for (const auto& c : cases) {
    helpers::Result<std::string> read = ReadWholeFile(c.path, c.options);
    ASSERT_FALSE(read.ok()) << c.message;
    EXPECT_EQ(read.err.message(), c.message);
    EXPECT_EQ(read.err.kind(), c.kind) << c.message;
  }
}

// The returned Error is false on success. The second call must fail because the file exists, and
// must not truncate it on the way.
TEST_F(FilesTest, WriteNewFileCreatesOnlyAFileThatIsNotThereYet) {
  const std::string path = dir_.File("new");
  EXPECT_FALSE(helpers::WriteNewFile(path, std::string("a\0b", 3)));
  EXPECT_EQ(dir_.Read("new"), std::string("a\0b", 3));

  const Error again = helpers::WriteNewFile(path, "other", ReasonCase::kAsWritten);
  EXPECT_EQ(again.message(), "open " + path + ": File exists");
  EXPECT_EQ(dir_.Read("new"), std::string("a\0b", 3)) << "an existing file must stay as it was";
}

// A served directory with a FIFO, a socket, symlinks that stay and symlinks
// that leave, next to a file outside it.
class BeneathTest : public testing::Test {
 protected:
  // root-sibling starts with the same letters as root, so a check that merely compared path
  // prefixes would let it through. Relative link targets resolve from the link's own directory:
  // sub/up-and-in goes up to root and back to sub/b.js, so it stays inside, while loop points at
  // itself and never resolves.
  BeneathTest() {
    outside_.Write("secret", "outside");
    dir_.Write("root/a.css", "a");
    dir_.Write("root/sub/b.js", "b");
    dir_.Write("root-sibling/c", "c");
    const std::string root = Root();
    ::mkfifo((root + "/pipe").c_str(), 0600);
    ::symlink("a.css", (root + "/inside").c_str());
    ::symlink("../sub/b.js", (root + "/sub/up-and-in").c_str());
    ::symlink(outside_.File("secret").c_str(), (root + "/absolute-out").c_str());
    ::symlink("../root-sibling/c", (root + "/relative-out").c_str());
    ::symlink("/etc/passwd", (root + "/passwd").c_str());
    ::symlink(outside_.path().c_str(), (root + "/dir-out").c_str());
    ::symlink("loop", (root + "/loop").c_str());
    ::symlink("pipe", (root + "/to-pipe").c_str());
  }
  std::string Root() const { return dir_.File("root"); }

  testing_support::TempDir dir_;
  testing_support::TempDir outside_;
};

// Links are judged by where they end, not by being links: two of them are served. Names that climb
// out, absolute names, directories, FIFOs and the empty name all count as not found.
TEST_F(BeneathTest, ServesRegularFilesInsideAndNothingElse) {
  const struct {
    std::string name;
    std::optional<std::string> content;  // nullopt: not found
  } cases[] = {
      {"a.css", "a"},
      {"sub/b.js", "b"},
      {"inside", "a"},
      {"sub/up-and-in", "b"},
      {"missing", std::nullopt},
      {"absolute-out", std::nullopt},
      {"relative-out", std::nullopt},
      {"passwd", std::nullopt},
      {"dir-out/secret", std::nullopt},
      {"../root-sibling/c", std::nullopt},
      {"sub/../../root-sibling/c", std::nullopt},
      {outside_.File("secret"), std::nullopt},
      {"", std::nullopt},
      {"sub", std::nullopt},
      {"pipe", std::nullopt},
      {"to-pipe", std::nullopt},
      {"loop", std::nullopt},
  };
  for (const auto& c : cases) {
    helpers::Result<std::string> read = helpers::ReadFileBeneath(Root(), c.name, "shown");
    if (c.content) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.err.message();
      EXPECT_EQ(read.value, *c.content) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name << " was served";
      // One message for all refusals means a caller cannot learn whether a file outside the
      // directory exists. It carries the third argument, not the requested name.
      EXPECT_EQ(read.err.message(), "open shown: no such file or directory") << c.name;
      EXPECT_EQ(read.err.kind(), Error::Kind::kNotExists) << c.name;
    }
  }
}

// The message holds the name relative to the root, even when the root itself is absent, so the
// server's directory layout stays out of it.
TEST_F(BeneathTest, ErrorsNameTheFileNotTheDirectory) {
  helpers::Result<int> fd = helpers::OpenBeneath(Root(), "sub/missing.css");
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.err.message(), "open sub/missing.css: no such file or directory");

  helpers::Result<int> no_dir = helpers::OpenBeneath(dir_.File("absent"), "a.css");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.err.message(), "open a.css: no such file or directory");
}

}  // namespace
