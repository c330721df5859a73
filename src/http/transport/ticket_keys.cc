/*
 * Seals and opens TLS session tickets with a ring of two keys. Install stores the ring's pointer
 * in a slot of the SSL_CTX and registers onTicket, which finds the ring through that slot and asks
 * Sealing or Opening for a key. Both take the lock, rotate first when due and hand out a copy, so
 * the cipher and MAC setup runs unlocked.
 */
#include "http/transport/ticket_keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "helpers/base/random.h"

namespace http {

namespace {

int keysIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's hook: seals (enc 1) or opens (enc 0) one ticket. Returns 1 to
// go on, 2 to go on and seal the ticket afresh, 0 for an unknown key (a
// full handshake follows), -1 on failure.
int onTicket(SSL* ssl, unsigned char* key_name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
             int enc) {
  auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), keysIndex()));
  if (keys == nullptr) return -1;
  const auto now = TicketKeys::Clock::now();
  TicketKeys::Key key;
  int outcome = 1;
  if (enc == 1) {
    const std::optional<TicketKeys::Key> sealing = keys->Sealing(now);
    if (!sealing) return -1;
    key = *sealing;
    const int iv_length = EVP_CIPHER_get_iv_length(EVP_aes_256_cbc());
    // Many tickets share one key, so each gets its own random IV.
    if (RAND_bytes(iv, iv_length) != 1) return -1;
    std::memcpy(key_name, key.name.data(), key.name.size());
    if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher.data(), iv) != 1) return -1;
  } else {
    const auto opening = keys->Opening(key_name, now);
    // A failed rotation ends here too, so the client gets a full handshake instead of an error.
    if (!opening) return 0;
    key = opening->first;
    outcome = opening->second ? 2 : 1;
    if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher.data(), iv) != 1) return -1;
  }
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key.mac.data(), key.mac.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_CTX_set_params(mac, params) != 1) return -1;
  return outcome;
}

}  // namespace

bool TicketKeys::rotateIfDue(Clock::time_point now) {
  // A clock set back to before drawn_ also draws a fresh key.
  if (newest_ && now >= drawn_ && now - drawn_ < rotation_) return true;
  Key fresh;
  if (helpers::RandomBytes(fresh.name.data(), fresh.name.size()) ||
      helpers::RandomBytes(fresh.cipher.data(), fresh.cipher.size()) ||
      helpers::RandomBytes(fresh.mac.data(), fresh.mac.size())) {
    // The ring is still untouched here, so a failed draw leaves both keys as they were.
    return false;
  }
  older_ = newest_;
  older_drawn_ = drawn_;
  newest_ = fresh;
  drawn_ = now;
  return true;
}

std::optional<TicketKeys::Key> TicketKeys::Sealing(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!rotateIfDue(now)) return std::nullopt;
  return newest_;
}

std::optional<std::pair<TicketKeys::Key, bool>> TicketKeys::Opening(const unsigned char* name,
                                                                    Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!rotateIfDue(now)) return std::nullopt;
  const auto named = [name](const std::optional<Key>& key) {
    return key && std::equal(key->name.begin(), key->name.end(), name);
  };
  if (named(newest_)) return std::pair{*newest_, false};
  // The older key opens for one more turn after it stopped sealing.
  const bool older_opens = now >= older_drawn_ && now - older_drawn_ < 2 * rotation_;
  // With 12-hour turns, a key drawn at hour 0 and replaced at hour 12 opens until hour 24. If the
  // next use comes only at hour 30, that key becomes the older one then, but its age already rules
  // it out.
  if (older_opens && named(older_)) return std::pair{*older_, true};
  return std::nullopt;
}

void TicketKeys::Install(SSL_CTX* ctx) {
  SSL_CTX_set_ex_data(ctx, keysIndex(), this);
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, onTicket);
}

}  // namespace http
