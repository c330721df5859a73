/*
 * Keeps named templates and runs their blocks. Registering has parseFor parse a text and stores
 * the result in an Entry under the name; rendering finds the Entry, asks current() for its blocks
 * and expands one of them. The entries map has no lock, so registration must be over before
 * several threads render. After that only the blocks_ of file entries change, each under its own
 * mutex.
 */
#include "webpages/renderer.h"

#include <map>
#include <mutex>
#include <optional>

#include "helpers/base/files.h"
#include "webpages/block_set.h"

namespace webpages {
namespace {

helpers::Result<std::shared_ptr<const BlockSet>> parseFor(const std::string& name, std::string text) {
  helpers::Result<std::shared_ptr<const BlockSet>> set = BlockSet::Parse(std::move(text));
  if (!set.ok()) return helpers::Error::Msg("template " + name + ": " + set.err.message());
  // A text that parses but lacks the block named after the template is refused here, both at
  // registration and after a file has changed, so Render can count on that block being there.
  if (!set.value->Has(name)) {
    return helpers::Error::Msg("template " + name + ": the text defines no block '" + name + "'");
  }
  return set;
}

// One registered name: where its text comes from and the blocks parsed from
// the latest text seen.
class Entry {
 public:
  Entry(std::string name, std::optional<std::string> path, std::shared_ptr<const BlockSet> blocks)
      : name_(std::move(name)), path_(std::move(path)), blocks_(std::move(blocks)) {}

  helpers::Result<std::string> Render(std::string_view block, const Value& data) const {
    helpers::Result<std::shared_ptr<const BlockSet>> blocks = current();
    if (!blocks.ok()) return blocks.err;
    // Expansion runs outside the lock. The shared_ptr held here keeps this block set alive even if
    // another thread replaces blocks_ meanwhile.
    helpers::Result<std::string> html = blocks.value->Expand(block, data);
    if (!html.ok()) return helpers::Error::Msg("template " + name_ + ": " + html.err.message());
    return html;
  }

 private:
  // The blocks for the source text as it is now: a file is read again and
  // parsed again only when its text differs from the one last parsed.
  helpers::Result<std::shared_ptr<const BlockSet>> current() const {
    if (!path_) return blocks_;  // a fixed text never changes; blocks_ is never written
    // The file is read before the mutex is taken, so a slow disk does not hold up other renders of
    // the same name.
    helpers::Result<std::string> text = helpers::ReadWholeFile(*path_, {.regular_only = true});
    if (!text.ok()) return helpers::Error::Msg("template " + name_ + ": " + text.err.message());

    // Locals are destroyed in reverse order, so this must stand before the guard: if this was the
    // last owner, the old set is freed with the mutex already released.
    std::shared_ptr<const BlockSet> retired;  // released after the lock
    std::lock_guard lock(mu_);
    if (blocks_->text() != text.value) {
      // Parsing under the lock means that threads which read the same new text parse it once; the
      // later ones find it equal.
      helpers::Result<std::shared_ptr<const BlockSet>> fresh = parseFor(name_, std::move(text.value));
      // blocks_ keeps the last good set, but this render fails. Later ones fail too until the file
      // parses again or returns to its former text.
      if (!fresh.ok()) return fresh.err;
      retired = std::exchange(blocks_, std::move(fresh.value));
    }
    return blocks_;
  }

  const std::string name_;
  const std::optional<std::string> path_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const BlockSet> blocks_;
};

}  // namespace

// An Entry holds a mutex and cannot be moved, hence the unique_ptr. The transparent std::less<>
// allows lookup by string_view without building a string.
struct Renderer::Impl {
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries;
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Renderer::~Renderer() = default;

helpers::Error Renderer::RegisterFile(const std::string& name, const std::string& path) {
  helpers::Result<std::string> text = helpers::ReadWholeFile(path, {.regular_only = true});
  if (!text.ok()) return helpers::Error::Msg("template " + name + ": " + text.err.message());
  helpers::Result<std::shared_ptr<const BlockSet>> blocks = parseFor(name, std::move(text.value));
  if (!blocks.ok()) return blocks.err;
  // Reached only after a successful read and parse, so a failed registration leaves an earlier
  // entry of the same name in place; a successful one replaces it.
  impl_->entries[name] = std::make_unique<Entry>(name, path, std::move(blocks.value));
  return {};
}

helpers::Error Renderer::RegisterText(const std::string& name, std::string text) {
  helpers::Result<std::shared_ptr<const BlockSet>> blocks = parseFor(name, std::move(text));
  if (!blocks.ok()) return blocks.err;
  impl_->entries[name] = std::make_unique<Entry>(name, std::nullopt, std::move(blocks.value));
  return {};
}

helpers::Result<std::string> Renderer::Render(std::string_view name, const Value& data) const {
  return RenderBlock(name, name, data);
}

helpers::Result<std::string> Renderer::RenderBlock(std::string_view name, std::string_view block,
                                                   const Value& data) const {
  auto it = impl_->entries.find(name);
  if (it == impl_->entries.end()) {
    return helpers::Error::Msg("template " + std::string(name) + " is not registered");
  }
  return it->second->Render(block, data);
}

}  // namespace webpages
