// TicketKeys: the keys that seal TLS session tickets, so that a returning
// client resumes its session without a full handshake and the server keeps
// no state for it.
//
// A fresh key is drawn from the system's random source at the first use
// and again once the newest is `rotation` old; tickets are sealed with the
// newest key and opened with it or the one before, and a ticket opened
// with the older key is sealed afresh. No key opens anything once it is
// two rotations old; sessions last one rotation (the context's timeout),
// so every ticket still in its lifetime opens. Keys stay in memory only: a restart
// starts afresh and old tickets fall back to full handshakes.
//
// Install hooks them into an SSL_CTX (which must not outlive them).
// Thread-safe: handshakes on many threads share one ring.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace http {

class TicketKeys {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr auto kRotation = std::chrono::hours(12);

  struct Key {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> cipher{};  // AES-256-CBC
    std::array<unsigned char, 32> mac{};     // HMAC-SHA256
  };

  explicit TicketKeys(Clock::duration rotation = kRotation) : rotation_(rotation) {}

  // The key to seal with at `now`, rotating first when it is due; nullopt
  // when the random source fails.
  std::optional<Key> Sealing(Clock::time_point now);
  // The key named `name` at `now`, and whether a ticket it opened should be
  // sealed afresh; nullopt when it is unknown or retired.
  std::optional<std::pair<Key, bool>> Opening(const unsigned char* name, Clock::time_point now);

  // Seals and opens the tickets of `ctx` with these keys.
  void Install(SSL_CTX* ctx);

 private:
  bool rotateIfDue(Clock::time_point now);

  const Clock::duration rotation_;
  std::mutex mu_;
  std::optional<Key> newest_;
  std::optional<Key> older_;
  Clock::time_point drawn_{};
  Clock::time_point older_drawn_{};
};

}  // namespace http
