/*
 * Keeps one total and one count per address under a single mutex, raising them when a Slot is
 * handed out and lowering them when that Slot's destructor calls Release.
 */
#include "http/transport/connection_limits.h"

namespace http {

std::optional<ConnectionLimits::Slot> ConnectionLimits::TryOpen(const IpAddress& address, bool exempt,
                                                                Refusal* why) {
  std::lock_guard lock(mu_);
  Refusal refusal = Refusal::kNone;
  if (open_ >= total_) {
    refusal = Refusal::kFull;
  } else if (!exempt && open_ >= total_ / 2) {
    // With total_ at 100 and per_address_ at 10, an address holding 10 is turned away once 50
    // places are taken; one without an entry passes.
    const auto it = by_address_.find(address.bytes);
    if (it != by_address_.end() && it->second >= per_address_) refusal = Refusal::kShare;
  }
  if (why != nullptr) *why = refusal;
  if (refusal != Refusal::kNone) return std::nullopt;
  return openLocked(address, exempt);
}

std::optional<ConnectionLimits::Slot> ConnectionLimits::OpenPastTotal(const IpAddress& address, bool exempt) {
  std::lock_guard lock(mu_);
  if (open_ >= total_ + kOvershoot) return std::nullopt;
  return openLocked(address, exempt);
}

// The caller must hold mu_, so that the check and the increments are one step; the Slot records
// whether the address was counted, so Release undoes exactly that.
ConnectionLimits::Slot ConnectionLimits::openLocked(const IpAddress& address, bool exempt) {
  if (!exempt) ++by_address_[address.bytes];
  ++open_;
  return Slot(this, address, !exempt);
}

std::size_t ConnectionLimits::Held(const IpAddress& address) const {
  std::lock_guard lock(mu_);
  const auto it = by_address_.find(address.bytes);
  return it == by_address_.end() ? 0 : it->second;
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
  // Erasing at zero keeps the map from growing with every address ever seen.
  if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

}  // namespace http
