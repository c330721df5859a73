/*
 * Shares one snapshot of the names between threads and remembers lookup answers inside it. A
 * reader takes Generation, reads the table, then calls Store.
 */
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
  // If a reader took generation 4 and Invalidate has since made it 5, its snapshot is discarded.
  if (generation == generation_) current_ = std::move(snapshot);
}

void AssetNames::Invalidate() {
  std::lock_guard<std::mutex> lock(mu_);
  ++generation_;
  current_ = nullptr;
}

std::optional<std::int64_t> AssetNames::FirstRowContaining(const Snapshot& snapshot, std::string_view part) {
  {
    std::lock_guard<std::mutex> lock(snapshot.answers_mu);
    auto known = snapshot.answers.find(std::string(part));
    if (known != snapshot.answers.end()) return known->second;
  }
  // The scan runs unlocked because the names never change. Two threads may both search for one
  // part, but they find the same answer, and emplace keeps the first. A miss is remembered too.
  std::optional<std::int64_t> first;
  for (const auto& [row, name] : snapshot.names) {
    if (name.find(part) != std::string::npos) {
      first = row;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(snapshot.answers_mu);
  if (snapshot.answers.size() >= kMaxAnswers) snapshot.answers.clear();
  snapshot.answers.emplace(std::string(part), first);
  return first;
}

}  // namespace helpers
