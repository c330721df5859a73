/*
 * Copies a string with SealedCopy and checks both ways of reading the result: the in-memory view
 * and the file descriptor behind it. The file must hold exactly the copied bytes and refuse
 * writing and shrinking, a slice must keep its view and file offset in step, and an empty copy
 * must succeed with no file.
 */
#include "helpers/base/sealed_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace helpers {
namespace {

TEST(SealedCopyTest, SameBytesInAFileThatCannotChange) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>('a' + i % 26);
  const Result<Body> sealed = SealedCopy(bytes);
  ASSERT_TRUE(sealed.ok()) << sealed.err.message();
  const Body& body = sealed.value;
  EXPECT_EQ(body.view(), bytes);
  ASSERT_GE(body.file(), 0);
  EXPECT_EQ(body.file_offset(), 0u);

  struct stat st {};
  ASSERT_EQ(::fstat(body.file(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()));
  EXPECT_LT(::pwrite(body.file(), "x", 1, 0), 0) << "written through a sealed file";
  EXPECT_NE(::ftruncate(body.file(), 10), 0) << "shrunk a sealed file";

  // A slice reads, and points into the file at, the same place.
  const Body slice = body.Slice(1000, 26);
  EXPECT_EQ(slice.view(), bytes.substr(1000, 26));
  EXPECT_EQ(slice.file_offset(), 1000u);
  char first = 0;
  // Byte 1000 is 'm' (1000 % 26 is 12) while byte 0 is 'a', so a lost offset would show.
  ASSERT_EQ(::pread(slice.file(), &first, 1, static_cast<off_t>(slice.file_offset())), 1);
  EXPECT_EQ(first, bytes[1000]);
}

TEST(SealedCopyTest, NothingToCopy) {
  const Result<Body> sealed = SealedCopy("");
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(sealed.value.empty());
  EXPECT_EQ(sealed.value.file(), -1);
}

}  // namespace
}  // namespace helpers
