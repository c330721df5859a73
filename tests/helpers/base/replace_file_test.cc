/*
 * Checks that ReplaceFile swaps in complete contents with the requested mode, and that a failed
 * call leaves the old file alone.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "helpers/base/files.h"
#include "support/temp_dir.h"

namespace helpers {
namespace {

// Returns 0 when the file cannot be examined, which matches none of the modes asked for below.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(ReplaceFileTest, WritesWholeFilesWithTheAskedModeAndLeavesNoTemporary) {
  testing_support::TempDir dir;
  const std::string path = dir.File("key.pem");
  // Under this mask a file created with 0644 would end up as 0600, so the test passes only if the
  // mode is applied regardless of the mask.
  const mode_t old_mask = ::umask(077);
  const struct {
    std::string what;
    std::string data;
    mode_t mode;
  } cases[] = {
      {"a new file", "first", 0644},
      {"over an existing one, tighter", "second, longer", 0600},
      {"empty", "", 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing the message instead of ok() makes a failure print its reason.
    ASSERT_EQ(ReplaceFile(path, c.data, c.mode).message(), "");
    EXPECT_EQ(dir.Read("key.pem"), c.data);
    EXPECT_EQ(ModeOf(path), c.mode);
    struct stat st {};
    EXPECT_NE(::stat((path + ".new").c_str(), &st), 0);
  }
  ::umask(old_mask);
}

// The write has to fail at the temporary, before the target is touched.
TEST(ReplaceFileTest, AFailureLeavesTheFileAsItWas) {
  testing_support::TempDir dir;
  dir.Write("chain.pem", "kept");
  // The temporary's name is taken by a directory: nothing can be written.
  ASSERT_EQ(::mkdir(dir.File("chain.pem.new").c_str(), 0700), 0);
  EXPECT_FALSE(ReplaceFile(dir.File("chain.pem"), "lost", 0644).ok());
  EXPECT_EQ(dir.Read("chain.pem"), "kept");
  EXPECT_FALSE(ReplaceFile(dir.File("missing/chain.pem"), "x", 0644).ok());
}

}  // namespace
}  // namespace helpers
