#include "helpers/auth/authorize.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "helpers/base/environment.h"
#include "helpers/base/random.h"

namespace helpers {

namespace {

// Equal lengths are compared without an early exit; only the length leaks.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The method prefixes of crypt(3). A stored password that starts with one of
// them is always treated as a hash: if crypt rejects it, nobody gets in,
// rather than the hash text itself becoming the password.
bool looksLikeCryptHash(std::string_view stored) {
  // clang-format off
  static constexpr std::array<std::string_view, 14> kPrefixes = {
      "$y$",  "$gy$", "$7$",  "$2a$",   "$2b$",  "$2x$",  "$2y$",
      "$5$",  "$6$",  "$1$",  "$sha1$", "$md5$", "$md5,", "$3$"};
  // clang-format on
  for (std::string_view p : kPrefixes) {
    if (stored.starts_with(p)) return true;
  }
  return false;
}

bool hashMatches(std::string_view presented, const std::string& stored) {
  // crypt reads a C string: a NUL inside the password would cut it short.
  if (presented.find('\0') != std::string_view::npos) return false;
  const std::string phrase(presented);
  auto data = std::make_unique<crypt_data>();  // value-initialised: zeroed
  const char* out = crypt_r(phrase.c_str(), stored.c_str(), data.get());
  const bool ok = out != nullptr && out[0] != '*' && constantTimeEquals(out, stored);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return ok;
}

}  // namespace

Error InvalidCredentials() { return Error::Msg(kInvalidCredentialsText); }

bool PasswordMatches(std::string_view presented, const std::string& stored) {
  if (stored.empty()) return false;  // an empty password admits nobody
  if (looksLikeCryptHash(stored)) return hashMatches(presented, stored);
  return constantTimeEquals(presented, stored);
}

Result<std::string> Authorize(const Credentials& c, AuthCache& cache) {
  if (c.Username.empty() || c.Password.empty()) return InvalidCredentials();
  const std::string_view user = EnvOrEmpty("USERNAME");
  const std::string stored_password(EnvOrEmpty("PASSWORD"));
  // Both checks always run, so the time taken doesn't tell which one failed.
  const bool name_ok = !user.empty() && constantTimeEquals(c.Username, user);
  const bool password_ok = PasswordMatches(c.Password, stored_password);
  if (!name_ok || !password_ok) return InvalidCredentials();

  Result<std::string> token = NewUuid4();
  if (!token.ok()) return token.err;
  cache.update(token.value, token.value);
  return token;
}

std::string TokenFingerprint(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 4) {
    return "????????";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(8);
  for (int i = 0; i < 4; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace helpers
