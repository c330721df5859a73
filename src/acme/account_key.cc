/*
 * Turns a P-256 private key into an account identity and signs requests with it. The key is read
 * from PEM text or generated, and both ways end in the private constructor, which works out the
 * public JWK and its thumbprint once. Sign then makes a fresh OpenSSL context for each call and
 * leaves the object unchanged. Base64Url encodes the key coordinates, the thumbprint and the three
 * parts of a signed request.
 */
#include "acme/account_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <string>

#include "acme/certificate_request.h"
#include "helpers/base/files.h"

namespace acme {

namespace {

constexpr std::size_t kCoordinate = 32;  // bytes of a P-256 coordinate

std::string sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A big number as exactly `width` big-endian bytes.
std::string fixedWidth(const BIGNUM* n, std::size_t width) {
  // Small numbers are padded with zeros on the left: 5 at width 32 becomes 31 zero bytes and then
  // 0x05. Without the padding, a coordinate or signature half with a leading zero byte would come
  // out short.
  std::string out(width, '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(width));
  return out;
}

// The constructor relies on this check, because it writes P-256 and 32-byte coordinates into the
// JWK without looking at the curve. "prime256v1" is OpenSSL's name for P-256.
bool isP256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

}  // namespace

std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // An upper bound, since no padding is written: 4 bytes reserve 8 characters but yield 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters, two bytes give three, with the unused low bits zero.
  // The single byte 0xFF becomes "_w".
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Takes ownership of `key`, which the destructor frees. The BIGNUMs start null, so OpenSSL
// allocates them and they must be freed here.
AccountKey::AccountKey(EVP_PKEY* key) : key_(key) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  jwk_ = R"({"crv":"P-256","kty":"EC","x":")" + Base64Url(fixedWidth(x, kCoordinate)) + R"(","y":")" +
         Base64Url(fixedWidth(y, kCoordinate)) + R"("})";
  BN_free(x);
  BN_free(y);
  thumbprint_ = Base64Url(sha256(jwk_));
}

AccountKey::~AccountKey() { EVP_PKEY_free(key_); }

helpers::Result<std::unique_ptr<AccountKey>> AccountKey::FromPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // Leftover entries in the thread's error queue could be mistaken for the failure of a later
  // OpenSSL call.
  ERR_clear_error();
  if (key == nullptr) return helpers::Error::Msg("no private key in it");
  if (!isP256(key)) {
    EVP_PKEY_free(key);
    return helpers::Error::Msg("not a P-256 key");
  }
  return std::unique_ptr<AccountKey>(new AccountKey(key));
}

helpers::Result<std::unique_ptr<AccountKey>> AccountKey::LoadOrCreate(const std::string& path) {
  helpers::Result<std::string> existing = helpers::ReadWholeFile(path);
  if (existing.ok()) {
    auto key = FromPem(existing.value);
    if (!key.ok()) return helpers::Error::Msg("acme: account key " + path + ": " + key.err.message());
    return key;
  }
  // Only a missing file leads to a new key. Any other read error stops here, so an unreadable file
  // doesn't cost the site its account.
  if (existing.err.kind() != helpers::Error::Kind::kNotExists) {
    return helpers::Error::Msg("acme: account key: " + existing.err.message());
  }
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return helpers::Error::Msg("acme: can't make an account key");
  const std::string pem = PrivateKeyPem(key);
  // Owned before the checks below, so each early return frees the key.
  std::unique_ptr<AccountKey> made(new AccountKey(key));
  if (pem.empty()) return helpers::Error::Msg("acme: can't write an account key");
  if (helpers::Error e = helpers::ReplaceFile(path, pem, 0600)) {
    return helpers::Error::Msg("acme: account key: " + e.message());
  }
  return made;
}

helpers::Result<std::string> AccountKey::Sign(const std::string& header, const std::string& payload) const {
  const std::string protected64 = Base64Url(header);
  const std::string payload64 = Base64Url(payload);
  // The signature covers the encoded text with its dot, so the same two strings must go into the
  // result.
  const std::string input = protected64 + "." + payload64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A P-256 signature in DER takes at most 72 bytes. `der_length` goes in as the capacity and
  // comes back as the length used.
  std::string der(80, '\0');
  std::size_t der_length = der.size();
  const bool signed_ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &der_length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!signed_ok) {
    ERR_clear_error();
    return helpers::Error::Msg("acme: can't sign a request");
  }
  // ES256 wants r and s as two fixed-width numbers, not OpenSSL's DER.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length));
  if (sig == nullptr) return helpers::Error::Msg("acme: can't read a signature");
  // Always 64 bytes, r then s, which Base64Url turns into 86 characters.
  const std::string raw =
      fixedWidth(ECDSA_SIG_get0_r(sig), kCoordinate) + fixedWidth(ECDSA_SIG_get0_s(sig), kCoordinate);
  ECDSA_SIG_free(sig);
  return R"({"protected":")" + protected64 + R"(","payload":")" + payload64 + R"(","signature":")" +
         Base64Url(raw) + R"("})";
}

}  // namespace acme
