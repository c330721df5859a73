#include "webpages/block_set.h"

#include <mutex>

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

}  // namespace

BlockSet::BlockSet(std::string text, BlockNames names, std::unique_ptr<ctemplate::TemplateCache> cache)
    : text_(std::move(text)), names_(std::move(names)), cache_(std::move(cache)) {}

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
  if (!cache_->ExpandNoLoad(*name, ctemplate::DO_NOT_STRIP, root.get(), nullptr, &out)) {
    return helpers::Error::Msg("block '" + *name + "' failed to expand");
  }
  return out;
}

}  // namespace webpages
