#include "http/transport/connection_limits.h"

namespace http {

std::optional<ConnectionLimits::Slot> ConnectionLimits::TryOpen(const IpAddress& address, bool exempt) {
  std::lock_guard lock(mu_);
  if (open_ >= total_) return std::nullopt;
  if (!exempt) {
    std::size_t& mine = by_address_[address.bytes];
    if (mine >= per_address_) return std::nullopt;
    ++mine;
  }
  ++open_;
  return Slot(this, address, !exempt);
}

std::size_t ConnectionLimits::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void ConnectionLimits::Release(const IpAddress& address, bool counted) {
  std::lock_guard lock(mu_);
  --open_;
  if (!counted) return;
  const auto it = by_address_.find(address.bytes);
  if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

}  // namespace http
