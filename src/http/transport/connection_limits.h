// ConnectionLimits: how many connections are open, in all and per client
// address, so that one client can't take every place.
//
// Thread-safe. A Slot holds its connection's place until it is destroyed;
// it must not outlive the ConnectionLimits that gave it.
#pragma once

#include <cstddef>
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

  // A place for a connection from `address`, or nullopt when every place
  // is taken or the address has its share. An `exempt` address (a trusted
  // proxy) counts only towards the total.
  std::optional<Slot> TryOpen(const IpAddress& address, bool exempt);

  std::size_t open() const;

 private:
  void Release(const IpAddress& address, bool counted);

  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::map<std::array<std::uint8_t, 16>, std::size_t> by_address_;
};

}  // namespace http
