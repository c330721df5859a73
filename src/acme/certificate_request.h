// The certificate side of the protocol, on OpenSSL: the site's new key and
// its certificate signing request, the self-signed certificate that
// answers a tls-alpn-01 check, and the validity of a certificate.
//
// Pure functions over PEM and DER texts; thread-safe. Errors are values.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/base/error.h"

namespace acme {

// `key` as PEM (PKCS #8, unencrypted); "" when it can't be written.
std::string PrivateKeyPem(EVP_PKEY* key);

// A fresh P-256 private key, PEM.
helpers::Result<std::string> NewPrivateKey();

// A DER certificate signing request for `names` (DNS names, the first also
// the subject's common name) signed with `key_pem`. It asks for nothing
// else.
helpers::Result<std::string> MakeCsr(const std::vector<std::string>& names, const std::string& key_pem);

// The certificate for a tls-alpn-01 check of `name` (RFC 8737): self-signed
// with a fresh key, `name` its one subject alternative name, and the
// critical acmeIdentifier extension holding the SHA-256 of
// `key_authorization`.
struct PemPair {
  std::string chain;
  std::string key;
};
helpers::Result<PemPair> ChallengeCertificate(const std::string& name, const std::string& key_authorization);

// The validity of the first certificate of `chain_pem`, seconds since the
// epoch.
struct Validity {
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
};
helpers::Result<Validity> ValidityOf(const std::string& chain_pem);

// Whether `chain_pem` starts with a certificate that `key_pem` belongs to
// and that names every one of `names`.
helpers::Error CheckIssued(const std::string& chain_pem, const std::string& key_pem,
                           const std::vector<std::string>& names);

}  // namespace acme
