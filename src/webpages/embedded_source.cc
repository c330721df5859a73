// The content source over the tree compiled into the program.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "webpages/content_source.h"
#include "webpages/embedded_tree.h"

namespace webpages {
namespace {

// The embedded bytes are as old as the program that carries them.
std::optional<std::time_t> programTime() {
  static const std::optional<std::time_t> when = []() -> std::optional<std::time_t> {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
    return st.st_mtime;
  }();
  return when;
}

class EmbeddedFile : public File {
 public:
  explicit EmbeddedFile(const EmbeddedEntry& entry) : entry_(entry) {}
  helpers::Result<helpers::Body> ReadAll() override {
    return helpers::Body::Static(
        std::string_view(entry_.begin, static_cast<std::size_t>(entry_.end - entry_.begin)));
  }
  std::optional<std::time_t> Modified() const override { return programTime(); }
  std::optional<std::string_view> Sha256() const override { return std::string_view(entry_.sha256); }

 private:
  const EmbeddedEntry& entry_;
};

class EmbeddedDirectory : public File {
 public:
  explicit EmbeddedDirectory(std::string_view name) : name_(name) {}
  helpers::Result<helpers::Body> ReadAll() override {
    return helpers::Error::Msg("read " + name_ + ": is a directory");
  }

 private:
  std::string name_;
};

// The tree's files by name and the directories their names imply. Built
// once, read-only afterwards.
struct TreeIndex {
  std::map<std::string_view, const EmbeddedEntry*, std::less<>> files;
  std::set<std::string, std::less<>> directories{"."};

  TreeIndex() {
    for (std::size_t i = 0; i < kEmbeddedTreeSize; ++i) {
      const EmbeddedEntry& e = kEmbeddedTree[i];
      std::string_view name = e.name;
      files.emplace(name, &e);
      for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
           slash = name.find('/', slash + 1)) {
        directories.emplace(name.substr(0, slash));
      }
    }
  }
};

const TreeIndex& Index() {
  static const TreeIndex index;
  return index;
}

class EmbeddedSource : public ContentSource {
 public:
  helpers::Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    // The index holds clean names only, so an exact match also refuses a
    // leading slash and empty, "." or ".." elements.
    const TreeIndex& index = Index();
    if (auto it = index.files.find(name); it != index.files.end()) {
      return std::unique_ptr<File>(std::make_unique<EmbeddedFile>(*it->second));
    }
    if (index.directories.contains(name)) {
      return std::unique_ptr<File>(std::make_unique<EmbeddedDirectory>(name));
    }
    return helpers::Error::OfKind(helpers::Error::Kind::kNotExists,
                                  "open " + std::string(name) + ": file does not exist");
  }
};

}  // namespace

std::unique_ptr<ContentSource> NewEmbeddedSource() { return std::make_unique<EmbeddedSource>(); }

}  // namespace webpages
