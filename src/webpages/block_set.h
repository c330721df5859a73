// BlockSet: the blocks of one source text, parsed by ctemplate once.
//
// Every block is parsed as its own string template in auto-escape HTML
// mode, so a block included from another is escaped as well. The set keeps
// its source text, so a caller can tell whether a newer text differs.
//
// Immutable after Parse; Expand is safe from many threads at once, and
// each thread expands through a shallow clone of the cache of its own (see
// block_set.cc). Hold a set by shared_ptr: a render in flight keeps its
// set alive while a newer one replaces it. Making and destroying sets and
// clones is serialised internally, since ctemplate's template objects
// touch unlocked statics there.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "webpages/value.h"
#include "webpages/value_scope.h"

namespace ctemplate {
class TemplateCache;
}

namespace webpages {

class BlockSet {
 public:
  // Splits and parses `text`; the error names the block that fails.
  static helpers::Result<std::shared_ptr<const BlockSet>> Parse(std::string text);

  ~BlockSet();
  BlockSet(const BlockSet&) = delete;
  BlockSet& operator=(const BlockSet&) = delete;

  const std::string& text() const { return text_; }
  bool Has(std::string_view block) const { return names_.contains(block); }

  // Runs `block` with `data`; fails for a block the set lacks.
  helpers::Result<std::string> Expand(std::string_view block, const Value& data) const;

 private:
  BlockSet(std::string text, BlockNames names, std::unique_ptr<ctemplate::TemplateCache> cache);

  // The calling thread's clone of cache_, made on its first render.
  ctemplate::TemplateCache& ThreadCache() const;

  std::string text_;
  BlockNames names_;
  std::unique_ptr<ctemplate::TemplateCache> cache_;
  // The length of the latest output, reserved up front for the next one.
  mutable std::atomic<std::size_t> last_size_{0};
  // Lives exactly as long as the set; a thread's clone is tied to it.
  std::shared_ptr<const int> identity_;
};

}  // namespace webpages
