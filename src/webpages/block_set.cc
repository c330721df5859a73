#include "webpages/block_set.h"

#include <mutex>
#include <vector>

#include <ctemplate/template_cache.h>

#include "webpages/block_splitter.h"
#include "webpages/template_modifiers.h"

namespace webpages {
namespace {

constexpr std::string_view kAutoEscape = "{{%AUTOESCAPE context=\"HTML\"}}";

// Guards the making and the destruction of ctemplate templates.
std::mutex& TemplateLifecycleMutex() {
  static std::mutex mu;
  return mu;
}

// ctemplate takes a cache's lock for writing at every include ({{>NAME}})
// and after every expansion, so one cache shared by all workers serialises
// their renders. Each thread therefore expands through shallow clones of
// its own: the parsed templates are shared (refcounted by ctemplate), the
// cache and its lock are not. A clone whose set is gone is dropped when the
// thread next makes one, or when the thread ends.
class ThreadClones {
 public:
  ThreadClones() = default;
  ThreadClones(const ThreadClones&) = delete;
  ThreadClones& operator=(const ThreadClones&) = delete;
  ~ThreadClones() {
    std::lock_guard lock(TemplateLifecycleMutex());
    clones_.clear();
  }

  ctemplate::TemplateCache& For(const std::shared_ptr<const int>& identity,
                                const ctemplate::TemplateCache& source) {
    for (const Clone& c : clones_) {
      if (!c.identity.owner_before(identity) && !identity.owner_before(c.identity)) return *c.cache;
    }
    std::lock_guard lock(TemplateLifecycleMutex());
    std::erase_if(clones_, [](const Clone& c) { return c.identity.expired(); });
    std::unique_ptr<ctemplate::TemplateCache> cache(source.Clone());
    cache->Freeze();
    clones_.push_back(Clone{identity, std::move(cache)});
    return *clones_.back().cache;
  }

 private:
  struct Clone {
    std::weak_ptr<const int> identity;
    std::unique_ptr<ctemplate::TemplateCache> cache;
  };
  std::vector<Clone> clones_;
};

}  // namespace

BlockSet::BlockSet(std::string text, BlockNames names, std::unique_ptr<ctemplate::TemplateCache> cache)
    : text_(std::move(text)),
      names_(std::move(names)),
      cache_(std::move(cache)),
      identity_(std::make_shared<const int>(0)) {}

ctemplate::TemplateCache& BlockSet::ThreadCache() const {
  thread_local ThreadClones clones;
  return clones.For(identity_, *cache_);
}

BlockSet::~BlockSet() {
  std::lock_guard lock(TemplateLifecycleMutex());
  cache_.reset();
}

helpers::Result<std::shared_ptr<const BlockSet>> BlockSet::Parse(std::string text) {
  helpers::Result<std::vector<Block>> blocks = SplitBlocks(text);
  if (!blocks.ok()) return blocks.err;
  RegisterTemplateModifiers();

  std::lock_guard lock(TemplateLifecycleMutex());
  auto cache = std::make_unique<ctemplate::TemplateCache>();
  BlockNames names;
  for (const Block& b : blocks.value) {
    std::string source;
    source.reserve(kAutoEscape.size() + b.body.size());
    source.append(kAutoEscape).append(b.body);
    if (!cache->StringToTemplateCache(b.name, source, ctemplate::DO_NOT_STRIP)) {
      return helpers::Error::Msg("block '" + b.name + "' does not parse");
    }
    names.insert(b.name);
  }
  cache->Freeze();
  return std::shared_ptr<const BlockSet>(new BlockSet(std::move(text), std::move(names), std::move(cache)));
}

helpers::Result<std::string> BlockSet::Expand(std::string_view block, const Value& data) const {
  auto name = names_.find(block);
  if (name == names_.end()) return helpers::Error::Msg("no block '" + std::string(block) + "'");
  std::unique_ptr<ValueScope> root = ValueScope::Root(data, names_);
  std::string out;
  out.reserve(last_size_.load(std::memory_order_relaxed));
  if (!ThreadCache().ExpandNoLoad(*name, ctemplate::DO_NOT_STRIP, root.get(), nullptr, &out)) {
    return helpers::Error::Msg("block '" + *name + "' failed to expand");
  }
  last_size_.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace webpages
