/*
 * Looks a body up under the lock, renders it unlocked on a miss, then locks again to store the
 * result. The list keeps slots in order of use and the map finds them by key. Whatever adds,
 * replaces or drops a slot also adjusts bytes_, which eviction compares with the budget.
 */
#include "helpers/markdown/markdown_cache.h"

#include <utility>

#include "helpers/markdown/markdown.h"

namespace helpers {

std::shared_ptr<const std::string> MarkdownCache::Render(std::string_view key, std::string_view markdown) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = slots_.find(key);
    if (found != slots_.end() && found->second->markdown == markdown) {
      lru_.splice(lru_.begin(), lru_, found->second);
      return found->second->html;
    }
  }
  auto html = std::make_shared<const std::string>(MdToHTML(markdown, pictures_));
  const std::size_t size = key.size() + markdown.size() + html->size();
  if (size > budget_ / 4) return html;

  std::lock_guard<std::mutex> lock(mu_);
  auto found = slots_.find(key);
  if (found != slots_.end()) {
    // Another thread may have stored the slot meanwhile; the body just
    // rendered is the one this caller read, so it wins either way.
    Slot& slot = *found->second;
    // Take the old size off while the slot still holds its old body and HTML.
    bytes_ -= slot.Size();
    slot.markdown.assign(markdown);
    slot.html = html;
    bytes_ += slot.Size();
    lru_.splice(lru_.begin(), lru_, found->second);
  } else {
    lru_.push_front(Slot{std::string(key), std::string(markdown), html});
    // The map key must view the slot's own string, since the caller's key may not outlive the
    // call.
    slots_.emplace(lru_.front().key, lru_.begin());
    bytes_ += size;
  }
  evict();
  return html;
}

void MarkdownCache::evict() {
  while (bytes_ > budget_ && !lru_.empty()) {
    Slot& oldest = lru_.back();
    bytes_ -= oldest.Size();
    // Erase first: the map's key views the string that pop_back destroys.
    slots_.erase(oldest.key);
    lru_.pop_back();
  }
}

std::size_t MarkdownCache::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

std::size_t MarkdownCache::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

}  // namespace helpers
