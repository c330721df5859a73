/*
 * Keeps session entries in a map, each with an expiry fixed when it is stored. Read tests the
 * expiry itself, so the clean-up thread merely frees memory. `mu` guards the entries, while
 * `stop_mu` guards just the flag that ends the thread.
 */
#include "helpers/auth/auth_cache.h"

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace helpers {

namespace {

struct Entry {
  std::string value;
  std::chrono::steady_clock::time_point expiry;
};

}  // namespace

struct AuthCache::Impl {
  explicit Impl(Clock c) : clock(c ? std::move(c) : Clock(&std::chrono::steady_clock::now)) {}

  // An entry is still live at the very instant of its expiry.
  static bool Live(const Entry& e, std::chrono::steady_clock::time_point now) { return now <= e.expiry; }

  // Runs on the clean-up thread until `stopping` is set.
  void CleanUpLoop(AuthCache& owner) {
    std::unique_lock lock(stop_mu);
    while (!stop_cv.wait_for(lock, kCleanupInterval, [this] { return stopping; })) {
      // Released during the removal so that the destructor can set the flag meanwhile; wait_for
      // tests the flag before sleeping, so that stop isn't missed.
      lock.unlock();
      owner.RemoveExpired();
      lock.lock();
    }
  }

  Clock clock;
  mutable std::shared_mutex mu;  // many readers or one writer over `entries`
  std::unordered_map<std::string, Entry> entries;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::thread cleaner;
};

AuthCache::AuthCache(Clock clock) : impl_(std::make_unique<Impl>(std::move(clock))) {
  impl_->cleaner = std::thread([this] { impl_->CleanUpLoop(*this); });
}

AuthCache::~AuthCache() {
  {
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  // The thread uses impl_, so it must finish before the members are destroyed.
  impl_->cleaner.join();
}

bool AuthCache::Read(const std::string& id) const {
  std::shared_lock lock(impl_->mu);
  auto it = impl_->entries.find(id);
  // Readers share the lock, so an injected clock must allow concurrent calls.
  return it != impl_->entries.end() && Impl::Live(it->second, impl_->clock());
}

void AuthCache::update(const std::string& id, const std::string& cookie) {
  std::unique_lock lock(impl_->mu);
  impl_->entries.insert_or_assign(id, Entry{cookie, impl_->clock() + kLifetime});
}

void AuthCache::Remove(const std::string& id) {
  std::unique_lock lock(impl_->mu);
  impl_->entries.erase(id);
}

void AuthCache::RemoveExpired() {
  std::unique_lock lock(impl_->mu);
  const auto now = impl_->clock();
  std::erase_if(impl_->entries, [now](const auto& kv) { return !Impl::Live(kv.second, now); });
}

std::size_t AuthCache::size() const {
  std::shared_lock lock(impl_->mu);
  // Counts expired entries that haven't been removed yet.
  return impl_->entries.size();
}

std::unique_ptr<AuthCache> NewCache() { return std::make_unique<AuthCache>(); }

}  // namespace helpers
