// ConnectionLimits: how many connections are open, in all and per client
// address, so that one client can't take every place.
//
// The share of one address bites only under pressure, once half of all
// places are taken: a quiet site lets many readers behind one address (a
// carrier's, an office's) in. When every place is taken, the server makes
// room instead of refusing (see Watchdog in connection.h), and OpenPastTotal
// opens a place past the total for the client it made room for; the connection
// that goes gives its place back soon after.
//
// Thread-safe. A Slot holds its connection's place until it is destroyed;
// it must not outlive the ConnectionLimits that gave it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "http/transport/client_address.h"

namespace http {

class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t total, std::size_t per_address) : total_(total), per_address_(per_address) {}
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  class Slot {
   public:
    Slot(Slot&& other) noexcept : limits_(other.limits_), address_(other.address_), counted_(other.counted_) {
      other.limits_ = nullptr;
    }
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (limits_ != nullptr) limits_->Release(address_, counted_);
    }

   private:
    friend class ConnectionLimits;
    Slot(ConnectionLimits* limits, const IpAddress& address, bool counted)
        : limits_(limits), address_(address), counted_(counted) {}
    ConnectionLimits* limits_;
    IpAddress address_;
    bool counted_;  // towards its address's limit
  };

  enum class Refusal { kNone, kFull, kShare };

  // A place for a connection from `address`, or nullopt with the reason in
  // `why` (when given): every place is taken (kFull), or, under pressure,
  // the address has its share (kShare). An `exempt` address (a trusted
  // proxy) counts only towards the total.
  std::optional<Slot> TryOpen(const IpAddress& address, bool exempt, Refusal* why = nullptr);

  // A place past the total, for a client that another connection is
  // closing for; nullopt only when the total is overshot by kOvershoot.
  std::optional<Slot> OpenPastTotal(const IpAddress& address, bool exempt);
  static constexpr std::size_t kOvershoot = 256;

  // How many connections `address` holds now.
  std::size_t Held(const IpAddress& address) const;

  std::size_t open() const;

 private:
  void Release(const IpAddress& address, bool counted);
  Slot openLocked(const IpAddress& address, bool exempt);

  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::map<std::array<std::uint8_t, 16>, std::size_t> by_address_;
};

}  // namespace http
