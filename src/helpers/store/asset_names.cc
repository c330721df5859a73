#include "helpers/store/asset_names.h"

namespace helpers {

std::shared_ptr<const AssetNames::Snapshot> AssetNames::Current(
    std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_ == nullptr || now - current_->read_at >= kMaxAge) return nullptr;
  return current_;
}

std::uint64_t AssetNames::Generation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return generation_;
}

void AssetNames::Store(std::shared_ptr<const Snapshot> snapshot, std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  if (generation == generation_) current_ = std::move(snapshot);
}

void AssetNames::Invalidate() {
  std::lock_guard<std::mutex> lock(mu_);
  ++generation_;
  current_ = nullptr;
}

std::optional<std::int64_t> AssetNames::FirstRowContaining(const Snapshot& snapshot,
                                                           std::string_view part) {
  for (const auto& [row, name] : snapshot.names) {
    if (name.find(part) != std::string::npos) return row;
  }
  return std::nullopt;
}

}  // namespace helpers
