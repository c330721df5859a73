/*
 * Hashes the bytes with OpenSSL in one call and spells the digest in hex up to the wanted length.
 */
#include "helpers/base/content_hash.h"

#include <openssl/evp.h>

#include <algorithm>

namespace helpers {

std::string ContentHash(std::string_view bytes, std::size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < digest_len && out.size() < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  // Digits come in pairs, so an odd length overshoots by one: 5 produces 6 and is cut here.
  out.resize(std::min(out.size(), length));
  return out;
}

}  // namespace helpers
