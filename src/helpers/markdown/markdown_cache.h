// MarkdownCache: rendered Markdown kept per post until the post changes.
//
// Render(key, markdown) gives what MdToHTML(markdown, pictures) gives. A
// kept slot's pictures keep the sizes they were rendered with: pictures are
// written once and never change size (a picture uploaded after a post that
// names it is sized when the post next changes). The key names
// one slot (a post's identifier, say); the slot remembers the body it was
// rendered from, so a body that changed under the same key is rendered
// anew and replaces the slot's HTML, whoever changed it. Slots go least
// recently used first once the remembered bytes (keys, bodies and HTML)
// pass the budget; a body whose slot alone would exceed a quarter of the
// budget is rendered and not kept.
//
// The returned HTML is shared and immutable. Safe to use from many threads
// at once; rendering happens outside the lock, so two threads that miss
// the same slot at once may both render it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "helpers/markdown/markdown_pictures.h"

namespace helpers {

class MarkdownCache {
 public:
  static constexpr std::size_t kDefaultBudget = 16u << 20;  // 16 MiB

  // Posts' pictures are sized through `pictures` (markdown_pictures.h),
  // which must be safe to call from many threads at once.
  explicit MarkdownCache(std::size_t budget_bytes = kDefaultBudget, PictureLookup pictures = {})
      : budget_(budget_bytes), pictures_(std::move(pictures)) {}
  MarkdownCache(const MarkdownCache&) = delete;
  MarkdownCache& operator=(const MarkdownCache&) = delete;

  std::shared_ptr<const std::string> Render(std::string_view key, std::string_view markdown);

  // What is remembered now, for tests and the benchmarks.
  std::size_t Entries() const;
  std::size_t Bytes() const;

 private:
  struct Slot {
    std::string key;
    std::string markdown;
    std::shared_ptr<const std::string> html;
    std::size_t Size() const { return key.size() + markdown.size() + html->size(); }
  };
  using Lru = std::list<Slot>;  // most recently used first

  void evict();  // with mu_ held

  const std::size_t budget_;
  const PictureLookup pictures_;
  mutable std::mutex mu_;
  Lru lru_;
  std::unordered_map<std::string_view, Lru::iterator> slots_;  // keys point into lru_
  std::size_t bytes_ = 0;
};

}  // namespace helpers
