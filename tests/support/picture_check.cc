/*
 * Runs a Python script through the shell and returns what it printed, recording problems as test
 * failures instead of throwing.
 */
#include "support/picture_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

std::string CheckPictures(const std::string& args) {
  const char* dir = std::getenv("BRISEL_SOURCE_DIR");
  // The shell splits the arguments at blanks, so a path with a blank needs its own quotes.
  const std::string line = "/usr/bin/python3 " + std::string(dir != nullptr ? dir : ".") +
                           "/tests/integration/picture_check.py " + args + " 2>&1";
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen: " << line;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Output is read to its end first, so the script can't block on a full pipe.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args << ": " << out;
  return out;
}

}  // namespace testing_support
