/*
 * Caches excerpts under a counter that orders reads against writes: a listing takes an epoch,
 * looks up, then offers what it made.
 */
#include "helpers/store/card_excerpts.h"

#include <utility>

namespace helpers {

std::uint64_t CardExcerpts::Epoch(std::uint64_t outside_changes) {
  std::lock_guard lock(mu_);
  if (outside_changes != outside_seen_) {
    outside_seen_ = outside_changes;
    excerpts_.clear();
    written_.clear();
    cleared_at_ = ++epoch_;
  }
  return epoch_;
}

std::optional<std::string> CardExcerpts::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto found = excerpts_.find(id);
  if (found == excerpts_.end()) return std::nullopt;
  return found->second;
}

void CardExcerpts::Keep(const std::string& id, std::string excerpt, std::uint64_t epoch) {
  std::lock_guard lock(mu_);
  if (epoch < cleared_at_) return;
  // With epoch 7 taken before a Forget that records 8 for this post, the excerpt is refused; other
  // posts' excerpts still pass.
  if (auto written = written_.find(id); written != written_.end() && written->second > epoch) return;
  if (excerpts_.size() >= kMaxEntries) excerpts_.clear();
  excerpts_.insert_or_assign(id, std::move(excerpt));
}

void CardExcerpts::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  ++epoch_;
  if (id.empty()) {
    excerpts_.clear();
    written_.clear();
    cleared_at_ = epoch_;
  } else {
    excerpts_.erase(id);
    // Dropping the per-post marks loses their refusals, so raising cleared_at_ refuses every
    // excerpt from an earlier epoch instead.
    if (written_.size() >= kMaxEntries) {
      written_.clear();
      cleared_at_ = epoch_;
    }
    written_[id] = epoch_;
  }
}

}  // namespace helpers
