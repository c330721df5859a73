// Seeding a new database with the site's furniture from files. An offline
// tool: every failure ends the process with a message.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "helpers/base/files.h"
#include "helpers/base/log.h"
#include "helpers/base/paths.h"
#include "helpers/store/sqlite_repo.h"

namespace helpers {
namespace {

// One "first=second" line; anything after a second "=" is dropped.
struct SeedLine {
  std::string first;
  std::string second;
};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string readOrDie(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path, SQLiteRepo::kStoredFile);
  if (!content.ok()) Fatal(content.err.message());
  return std::move(content.value);
}

// Calls `store` with each non-empty line of the file at `path`, in file
// order, split at "=". A line without "=" has no second part: it ends the
// process, after the lines before it were stored.
template <typename Store>
void forEachSeedLine(const std::string& path, Store store) {
  const std::string content = readOrDie(path);
  for (std::string_view line : Split(content, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string_view> parts = Split(line, '=');
    if (parts.size() < 2) {
      Fatal("seed: " + path + ": line \"" + std::string(line) + "\" has no \"=\"");
    }
    store(SeedLine{std::string(parts[0]), std::string(parts[1])});
  }
}

void storeOrDie(Error err) {
  if (err) Fatal(err.message());
}

// The names in `dir`, sorted byte-wise.
std::vector<std::string> listDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir, ec);
  std::vector<std::string> names;
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    names.push_back(entries->path().filename().string());
  }
  if (ec) Fatal("open " + dir + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void SQLiteRepo::Seed(const std::string& menu, const std::string& pngs, const std::string& dir) {
  forEachSeedLine(menu, [this](const SeedLine& line) { storeOrDie(AddMenuItem({line.first, line.second})); });
  forEachSeedLine(pngs, [this, &dir](const SeedLine& line) {
    std::string png = readOrDie(JoinPath({dir, line.first}));
    storeOrDie(AddNavbarItem({std::move(png), line.first, line.second}));
  });
  for (const std::string& name : listDirectory(dir)) {
    std::string data = readOrDie(JoinPath({dir, name}));
    storeOrDie(AddAsset(name, std::move(data)));
  }
}

}  // namespace helpers
