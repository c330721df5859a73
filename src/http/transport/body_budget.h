// BodyBudget: a process-wide bound on the bytes of request bodies held in
// memory at once.
//
// A body is admitted only once its whole size (or, when the client does not
// say it, the most its route takes) is reserved; a client that would pass
// the bound is refused instead of waited for. Thread-safe. A Reservation
// gives its bytes back when destroyed and must not outlive its budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace http {

class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t bytes) : capacity_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation() {
      if (budget_ != nullptr) budget_->used_.fetch_sub(bytes_, std::memory_order_relaxed);
    }

   private:
    friend class BodyBudget;
    Reservation(BodyBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_;
    std::uint64_t bytes_;
  };

  std::optional<Reservation> TryReserve(std::uint64_t bytes) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > capacity_ - used) return std::nullopt;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return Reservation(this, bytes);
  }

  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const std::uint64_t capacity_;
  std::atomic<std::uint64_t> used_{0};
};

}  // namespace http
