// AssetNames: the store's memory of the asset names, so that finding an
// asset by part of its name reads one row rather than every row.
//
// A snapshot holds every asset's row number and name, in row order, and the
// highest row number when it was read. The store validates a snapshot
// before use: it is dropped when the store itself adds an asset
// (Invalidate), when the table's highest row number differs from the
// snapshot's (another process added or removed the last asset), and once
// it is older than kMaxAge, which bounds how long a rename or a removal
// made by another process can go unseen. Snapshots are immutable and
// shared (apart from the answers each remembers, under its own lock). Safe
// to use from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace helpers {

class AssetNames {
 public:
  static constexpr std::chrono::milliseconds kMaxAge{1000};

  // Parts looked up in one snapshot whose answers it remembers.
  static constexpr std::size_t kMaxAnswers = 1024;

  struct Snapshot {
    std::vector<std::pair<std::int64_t, std::string>> names;  // by ascending row
    std::int64_t max_row = 0;                                 // 0 for an empty table
    std::chrono::steady_clock::time_point read_at;

    // The answers of FirstRowContaining, which never change for one
    // snapshot: a repeated lookup scans no names. Dropped when full.
    mutable std::mutex answers_mu;
    mutable std::unordered_map<std::string, std::optional<std::int64_t>> answers;
  };

  // The current snapshot, or null when there is none or it is too old.
  std::shared_ptr<const Snapshot> Current(std::chrono::steady_clock::time_point now) const;

  // The generation to pass to Store for a snapshot about to be read.
  std::uint64_t Generation() const;

  // Keeps `snapshot` unless Invalidate was called since `generation` was
  // taken: a snapshot read before a write is never kept after it.
  void Store(std::shared_ptr<const Snapshot> snapshot, std::uint64_t generation);

  // Drops the snapshot; called after every asset the store adds.
  void Invalidate();

  // The lowest row of `snapshot` whose name holds `part` as a run of bytes.
  // Thread-safe.
  static std::optional<std::int64_t> FirstRowContaining(const Snapshot& snapshot, std::string_view part);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Snapshot> current_;
  std::uint64_t generation_ = 0;
};

}  // namespace helpers
