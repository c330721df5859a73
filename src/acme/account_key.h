// AccountKey: the P-256 key that identifies this site's account with the
// certificate authority, and the JSON Web Signatures (ES256) it makes.
//
// LoadOrCreate reads the key from its PEM file, or makes one and writes it
// there with mode 0600 (by a temporary file renamed into place), so that
// the account stays the same from one run to the next. A file that exists
// but holds no P-256 key is an error, never replaced.
//
// Immutable once made; Sign is safe from many threads.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "helpers/base/error.h"

namespace acme {

// Base64url without padding (RFC 4648, section 5).
std::string Base64Url(std::string_view bytes);

class AccountKey {
 public:
  ~AccountKey();
  AccountKey(const AccountKey&) = delete;
  AccountKey& operator=(const AccountKey&) = delete;

  static helpers::Result<std::unique_ptr<AccountKey>> LoadOrCreate(const std::string& path);
  static helpers::Result<std::unique_ptr<AccountKey>> FromPem(const std::string& pem);

  // The public key as a JWK, its members in the order that its thumbprint
  // hashes them: {"crv":"P-256","kty":"EC","x":"...","y":"..."}.
  const std::string& Jwk() const { return jwk_; }
  // Base64url of the SHA-256 of Jwk() (RFC 7638).
  const std::string& Thumbprint() const { return thumbprint_; }

  // A flattened JWS of `payload` under the protected header `header` (JSON
  // text, "alg" included by the caller): {"protected","payload","signature"}.
  helpers::Result<std::string> Sign(const std::string& header, const std::string& payload) const;

 private:
  explicit AccountKey(EVP_PKEY* key);
  EVP_PKEY* key_;
  std::string jwk_;
  std::string thumbprint_;
};

}  // namespace acme
