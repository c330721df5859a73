/*
 * Checks loading an env file and then verifying that the required variables have values. The two
 * steps have their own failures: a loader error is passed on as it is, and otherwise the first
 * variable in the caller's list that is unset or empty is named. The fixture clears the required
 * names first, so the results depend on the file and not on the shell.
 */
#include "env/env.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

const std::string kAllRequired =
    "IMAGE_STORE=/srv/images\nHOST_PORT=8080\nHOST_ADDR=127.0.0.1\n"
    "CHAIN=chain.pem\nKEY=key.pem\nSSL_MODE=OFF\n";

class LoadAndVerifyEnvTest : public testing::Test {
 protected:
  // Values already in the environment take precedence over the file, so an inherited HOST_PORT,
  // for example, would hide what these tests write.
  LoadAndVerifyEnvTest() {
    for (const std::string& name : env::REQUIRED_VARS) env_.Unset(name);
  }
  std::string Write(const std::string& text) {
    dir_.Write(".env", text);
    return dir_.File(".env");
  }
  testing_support::TempDir dir_;
  testing_support::ScopedEnv env_;
};

TEST_F(LoadAndVerifyEnvTest, ASoundFileFillsTheEnvironment) {
  ASSERT_TRUE(env::LoadAndVerifyEnv(Write(kAllRequired), env::REQUIRED_VARS).ok());
  EXPECT_EQ(env_.Get("HOST_PORT"), "8080");
  EXPECT_EQ(env_.Get("SSL_MODE"), "OFF");
}

TEST_F(LoadAndVerifyEnvTest, NamesTheFirstMissingVariableInListOrder) {
  // KEY comes after HOST_PORT in the list, though before it in the file.
  const std::string path = Write("IMAGE_STORE=/i\nKEY=\nHOST_ADDR=h\nCHAIN=c\nSSL_MODE=OFF\n");
  // HOST_PORT is missing from the file and KEY is empty, and both count as not set. The list
  // passed in decides which is reported, as the second call shows by putting KEY first.
  EXPECT_EQ(env::LoadAndVerifyEnv(path, env::REQUIRED_VARS).message(),
            "Environment variable: 'HOST_PORT' was not set.");
  EXPECT_EQ(env::LoadAndVerifyEnv(path, {"KEY", "HOST_PORT"}).message(),
            "Environment variable: 'KEY' was not set.");
}

TEST_F(LoadAndVerifyEnvTest, AnEmptyProcessVariableIsNotTakenFromTheFile) {
  // The loader treats the empty CHAIN as present and leaves it alone, while the check treats it as
  // missing, so the good value in the file does not help.
  env_.Set("CHAIN", "");
  EXPECT_EQ(env::LoadAndVerifyEnv(Write(kAllRequired), env::REQUIRED_VARS).message(),
            "Environment variable: 'CHAIN' was not set.");
  EXPECT_EQ(env_.Get("CHAIN"), "");
}

TEST_F(LoadAndVerifyEnvTest, TheLoaderErrorComesBackUnchanged) {
  // Every required variable is set, yet the missing file still stops us.
  for (const std::string& name : env::REQUIRED_VARS) env_.Set(name, "set");
  const std::string missing = dir_.File("absent.env");
  EXPECT_EQ(env::LoadAndVerifyEnv(missing, env::REQUIRED_VARS).message(),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(env::LoadAndVerifyEnv(Write("KEY=\"open\n"), env::REQUIRED_VARS).message(),
            "unterminated quoted value \"open");
}

TEST(EnvNotSetTest, RequiredVariablesComeInTheirCheckingOrder) {
  EXPECT_EQ(env::REQUIRED_VARS,
            (std::vector<std::string>{"IMAGE_STORE", "HOST_PORT", "HOST_ADDR", "CHAIN", "KEY", "SSL_MODE"}));
  EXPECT_EQ(env::EnvNotSet{"X_Y"}.Error(), "Environment variable: 'X_Y' was not set.");
}

}  // namespace
