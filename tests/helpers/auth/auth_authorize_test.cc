/*
 * Drives Authorize from submitted credentials through the USERNAME and PASSWORD environment
 * variables to a token stored in an AuthCache. The fixture holds the environment and one cache,
 * and Expect runs a single login against both, so the cases of one test build on the same cache.
 * Passwords are covered in plain form and as crypt(3) hashes made by Hash. PasswordMatches and
 * TokenFingerprint are tested directly, without the fixture.
 */
#include "helpers/auth/authorize.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace helpers {
namespace {

using namespace std::string_literals;

using testing_support::ScopedEnv;

// A crypt(3) hash of `password` with a fixed salt for `prefix`, or empty when
// this libcrypt does not offer the method.
std::string Hash(const char* prefix, const std::string& password) {
  // Fixed bytes give the same setting, and so the same hash, on each run; the count of 0 below
  // asks libcrypt for the method's default cost.
  static const char kSaltBytes[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, kSaltBytes, sizeof kSaltBytes, setting, sizeof setting)) {
    return {};
  }
  // crypt_data is tens of kilobytes, so it goes on the heap, and make_unique zeroes it, which
  // crypt_r needs before its first use.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), setting, data.get());
  // Failure can arrive as null or as a string starting with '*', which no real hash does.
  if (!out || out[0] == '*') return {};
  return out;
}

// Accepts a lower-case version 4 UUID: 36 characters, hyphens at 8, 13, 18 and 23, hex digits
// elsewhere.
bool isToken(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f');
    if (hyphen_place ? s[i] != '-' : !hex) return false;
  }
  // Index 14 is the version digit. Index 19 carries the variant, whose top two bits are 10,
  // leaving 8, 9, a or b.
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

// In the environment fields nullopt means the variable is unset, which is a different case from
// set but empty.
struct LoginCase {
  const char* name;
  std::optional<std::string> env_user;
  std::optional<std::string> env_password;
  Credentials submitted;
  bool admitted;
};

class AuthorizeTest : public ::testing::Test {
 protected:
  // Values inherited from the shell that runs the tests must not decide a login.
  AuthorizeTest() {
    env_.Unset("USERNAME");
    env_.Unset("PASSWORD");
  }

  // Runs one login against the given environment and checks the outcome,
  // including that a refusal leaves the cache untouched.
  void Expect(const LoginCase& c) {
    SCOPED_TRACE(c.name);
    env_.Set("USERNAME", c.env_user);
    env_.Set("PASSWORD", c.env_password);
    // Earlier admitted cases leave their tokens in the shared cache, so only the difference in
    // size says what this login did.
    const std::size_t before = cache_.size();
    Result<std::string> r = Authorize(c.submitted, cache_);
    if (c.admitted) {
      ASSERT_TRUE(r.ok()) << r.err.message();
      EXPECT_TRUE(isToken(r.value)) << r.value;
      EXPECT_TRUE(cache_.Read(r.value));
      EXPECT_EQ(cache_.size(), before + 1);
    } else {
      // Each refused case must give the same error and text, so a caller cannot tell a wrong name
      // from a wrong password or an unset variable.
      EXPECT_EQ(r.err, InvalidCredentials());
      EXPECT_EQ(r.err.message(), "Invalid credentials supplied.");
      EXPECT_EQ(cache_.size(), before);
    }
  }

  ScopedEnv env_;
  AuthCache cache_;
};

// Empty credentials are refused even when the environment holds the same empty value. The NUL case
// needs the s suffix to keep all 8 bytes; a comparison that stopped at the NUL would see "s3cret"
// and match. A leading $ alone does not make a stored value a hash.
TEST_F(AuthorizeTest, PlainCredentials) {
  const LoginCase cases[] = {
      {"right pair", "admin", "s3cret", {"admin", "s3cret"}, true},
      {"empty password, PASSWORD empty", "admin", "", {"admin", ""}, false},
      {"empty password, PASSWORD set", "admin", "s3cret", {"admin", ""}, false},
      {"empty name, USERNAME empty", "", "s3cret", {"", "s3cret"}, false},
      {"wrong name", "admin", "s3cret", {"root", "s3cret"}, false},
      {"name in other case", "admin", "s3cret", {"Admin", "s3cret"}, false},
      {"name a prefix", "admin", "s3cret", {"admi", "s3cret"}, false},
      {"name longer", "admin", "s3cret", {"admin ", "s3cret"}, false},
      {"wrong password", "admin", "s3cret", {"admin", "s3creT"}, false},
      {"password a prefix", "admin", "s3cret", {"admin", "s3cre"}, false},
      {"password longer", "admin", "s3cret", {"admin", "s3cret!"}, false},
      {"password with a NUL tail", "admin", "s3cret", {"admin", "s3cret\0x"s}, false},
      {"USERNAME unset", std::nullopt, "s3cret", {"admin", "s3cret"}, false},
      {"PASSWORD unset", "admin", std::nullopt, {"admin", "s3cret"}, false},
      {"both unset", std::nullopt, std::nullopt, {"admin", "s3cret"}, false},
      {"plain password starting with $", "admin", "$ecret$word", {"admin", "$ecret$word"}, true},
      {"plain $ password, wrong", "admin", "$ecret$word", {"admin", "$ecret"}, false},
  };
  for (const LoginCase& c : cases) Expect(c);
}

TEST_F(AuthorizeTest, HashedPassword) {
  const std::string pw = "correct horse";
  for (const char* prefix : {"$6$", "$5$", "$y$", "$2b$"}) {
    const std::string hash = Hash(prefix, pw);
    // Methods differ between libcrypt builds, so a missing one is reported and skipped instead of
    // failing the test.
    if (hash.empty()) {
      std::cout << "[ INFO ] crypt method " << prefix << " not available here\n";
      continue;
    }
    SCOPED_TRACE(hash);
    ASSERT_TRUE(hash.starts_with(prefix));
    // Submitting the hash must fail, or knowing the stored value would be enough to log in. crypt
    // reads a C string, so without a check of its own the NUL case would hash just "correct horse"
    // and match.
    const LoginCase cases[] = {
        {"right password", "admin", hash, {"admin", pw}, true},
        {"wrong password", "admin", hash, {"admin", "correct horsE"}, false},
        {"the hash itself", "admin", hash, {"admin", hash}, false},
        {"password with a NUL tail", "admin", hash, {"admin", pw + "\0x"s}, false},
        {"wrong name", "admin", hash, {"root", pw}, false},
    };
    for (const LoginCase& c : cases) Expect(c);
  }
}

// Both arguments are the same text, so falling back to a plain comparison after crypt fails would
// show up here as a match.
TEST(PasswordMatchesTest, HashMethodPrefixThatCryptRejectsAdmitsNobody) {
  for (const std::string stored : {"$2b$notahash", "$y$", "$7$x"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(PasswordMatches(stored, stored));
    EXPECT_FALSE(PasswordMatches("", stored));
  }
}

TEST_F(AuthorizeTest, EnvironmentIsReadAtEveryLogin) {
  Expect({"first password", "admin", "one", {"admin", "one"}, true});
  Expect({"old password after change", "admin", "two", {"admin", "one"}, false});
  Expect({"new password", "admin", "two", {"admin", "two"}, true});
  Expect({"old name after change", "editor", "two", {"admin", "two"}, false});
}

// The second login with the same pair must neither reuse nor replace the first token: both stay
// readable and the size is 2.
TEST_F(AuthorizeTest, EachLoginOpensItsOwnSession) {
  env_.Set("USERNAME", "admin");
  env_.Set("PASSWORD", "s3cret");
  Result<std::string> a = Authorize({"admin", "s3cret"}, cache_);
  Result<std::string> b = Authorize({"admin", "s3cret"}, cache_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(cache_.Read(a.value));
  EXPECT_TRUE(cache_.Read(b.value));
  EXPECT_EQ(cache_.size(), 2u);
}

// The eight hex digits are the first four bytes of the digest; the inputs are the well-known
// SHA-256 examples "abc" and the empty string.
TEST(TokenFingerprintTest, IsTheStartOfTheSha256InHex) {
  EXPECT_EQ(TokenFingerprint("abc"), "ba7816bf");
  EXPECT_EQ(TokenFingerprint(""), "e3b0c442");
}

// The two tokens differ in their last digit alone, so a fingerprint cut from the front of the
// token would be equal for both.
TEST(TokenFingerprintTest, TellsTokensApartWithoutRevealingThem) {
  const std::string a = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const std::string b = "1b4e28ba-2fa1-41d2-883f-0016d3cca428";
  const std::string fa = TokenFingerprint(a);
  EXPECT_EQ(fa, TokenFingerprint(a));
  EXPECT_NE(fa, TokenFingerprint(b));
  ASSERT_EQ(fa.size(), 8u);
  EXPECT_EQ(a.find(fa), std::string::npos);
}

}  // namespace
}  // namespace helpers
