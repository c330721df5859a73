// CardExcerpts: the plain excerpts of the listing cards, remembered per
// post, so that a listing reads titles only and makes a post's excerpt
// again only after the post changed.
//
// The repo forgets a post's excerpt once it has written the post, and
// every excerpt once another process has committed (the pool's count of
// outside changes moved). A listing takes an epoch before it reads; an
// excerpt of a post written after that epoch, or made before everything
// was forgotten, is not kept, so an excerpt read before a write never
// outlives it while other posts' excerpts still are. Bounded: past kMaxEntries, all
// are forgotten. Thread-safe; the lock guards only the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace helpers {

class CardExcerpts {
 public:
  static constexpr std::size_t kMaxEntries = 100'000;

  // The epoch to keep excerpts under; `outside_changes` is the pool's
  // count, and forgets everything when it moved.
  std::uint64_t Epoch(std::uint64_t outside_changes);
  std::optional<std::string> Find(const std::string& id) const;
  // Keeps `excerpt` unless a write came after `epoch` was taken.
  void Keep(const std::string& id, std::string excerpt, std::uint64_t epoch);
  // After a write of the post `id` (or of any, with an empty id).
  void Forget(const std::string& id);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> excerpts_;
  std::unordered_map<std::string, std::uint64_t> written_;  // id: the epoch its last write began
  std::uint64_t epoch_ = 0;
  std::uint64_t cleared_at_ = 0;
  std::uint64_t outside_seen_ = 0;
};

}  // namespace helpers
