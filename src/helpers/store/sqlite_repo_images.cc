// The uploaded pictures: a row of `images` each, and a file in the image
// directory named by the image's identifier. A file is staged under
// another name and takes its own only after its row has committed.
#include "helpers/base/files.h"
#include "helpers/base/image_store.h"
#include "helpers/base/paths.h"
#include "helpers/records/identifier.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_repo_rows.h"
#include "helpers/store/sqlite_repo_time.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace helpers {

namespace {

// An upload is written under this prefix and the image's identifier, and
// takes the identifier alone once its row has committed. No identifier
// starts with a ".", so a staged name is never one that a row names.
constexpr std::string_view kStagedPrefix = ".upload-";

std::string stagedName(const Identifier& id) { return std::string(kStagedPrefix) + id.str(); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Error SQLiteRepo::AddImage(std::string_view data, const std::string& title, const std::string& desc,
                           Identifier* stored_as) {
  Result<Identifier> id = newIdentifier();
  if (!id.ok()) return id.err;
  const std::string location = ImageFilePath(id.value.str());
  const std::string staged = ImageFilePath(stagedName(id.value));
  // Errors name the file within the image directory, never the directory:
  // they may reach the administrator's page.
  if (Error e = WriteNewFile(staged, data, kStoredFile.reason, stagedName(id.value))) return e;
  Error inserted = db_.Exec("INSERT INTO images (id, title, location, desc, created) VALUES (?,?,?,?,?)",
                            id.value, title, location, desc, store_time::Now());
  if (inserted) {
    ::unlink(staged.c_str());  // no file without its row
    return inserted;
  }
  if (::rename(staged.c_str(), location.c_str()) != 0) {
    Error moved = OsError("rename", id.value.str(), errno, kStoredFile.reason);
    // Undo the row rather than keep one whose file is missing; should that
    // fail too, RecoverUploads puts the file in place at the next start.
    if (!db_.Exec("DELETE FROM images WHERE id = ?", id.value)) ::unlink(staged.c_str());
    return moved;
  }
  if (stored_as != nullptr) *stored_as = id.value;
  return {};
}

// The new bytes are staged under the upload's name, so an interruption
// before they take the image's name leaves a staged file beside a row
// whose file exists, which RecoverUploads removes.
Error SQLiteRepo::ReplaceImageData(const Identifier& id, std::string_view data) {
  Result<Image> row =
      store_rows::QueryFirst(db_, &store_rows::ReadImage, "SELECT * FROM images WHERE id = ?", id);
  if (!row.ok()) return row.err;
  const std::string location = ImageFilePath(id.str());
  const std::string staged = ImageFilePath(stagedName(id));
  ::unlink(staged.c_str());
  if (Error e = ReplaceFileDurably(staged, location, data)) return e;
  // Answers kept from the old file are stale now.
  db_.NoteOutsideChange();
  return {};
}

Result<int> SQLiteRepo::RecoverUploads() {
  const std::string dir = GetImageStore();
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return OsError("open", dir, errno, kStoredFile.reason);
  std::vector<std::string> staged;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kStagedPrefix.size()) == kStagedPrefix) staged.emplace_back(name);
  }
  ::closedir(listing);

  int settled = 0;
  for (const std::string& name : staged) {
    const std::string path = ImageFilePath(name);
    const Identifier id(name.substr(kStagedPrefix.size()));
    Result<Image> row =
        store_rows::QueryFirst(db_, &store_rows::ReadImage, "SELECT * FROM images WHERE id = ?", id);
    if (!row.ok() && row.err != ErrNotExists) return row.err;
    // A row that names the staged file itself is left alone, however odd.
    Listing<Image> naming = store_rows::ToListing(
        store_rows::QueryRows(db_, &store_rows::ReadImage, "SELECT * FROM images WHERE location = ?", path));
    if (naming.err) return naming.err;
    if (!naming.rows.empty()) continue;
    const std::string location = ImageFilePath(id.str());
    if (row.ok() && row.value.Location == location && !Exists(location)) {
      // Its row committed before the interruption: finish the move.
      if (::rename(path.c_str(), location.c_str()) != 0) {
        return OsError("rename", location, errno, kStoredFile.reason);
      }
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return OsError("remove", path, errno, kStoredFile.reason);
    }
    ++settled;
  }
  return settled;
}

Result<Image> SQLiteRepo::GetImage(const Identifier& id) {
  Result<Image> image =
      store_rows::QueryFirst(db_, &store_rows::ReadImage, "SELECT * FROM images WHERE id = ?", id);
  if (!image.ok()) return image.err;
  Result<std::string> data = ReadWholeFile(image.value.Location, kStoredFile);
  if (!data.ok()) return data.err;
  image.value.Data = std::move(data.value);
  return image;
}

Listing<Image> SQLiteRepo::GetAllImages() {
  // Records only: the gallery links to the files, so their bytes are not read.
  return store_rows::ToListing(store_rows::QueryRows(db_, &store_rows::ReadImage, "SELECT * FROM images"));
}

}  // namespace helpers
