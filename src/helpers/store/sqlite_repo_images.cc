// The uploaded pictures: a row of `images` each, and a file in the image
// directory named by the image's identifier.
#include "helpers/base/files.h"
#include "helpers/records/identifier.h"
#include "helpers/records/image_store.h"
#include "helpers/base/paths.h"
#include "helpers/store/sqlite_repo.h"
#include "helpers/store/sqlite_repo_rows.h"
#include "helpers/store/sqlite_repo_time.h"

#include <unistd.h>

namespace helpers {

Error SQLiteRepo::AddImage(std::string_view data, const std::string& title,
                           const std::string& desc) {
  Result<Identifier> id = newIdentifier();
  if (!id.ok()) return id.err;
  const std::string location = ImageFilePath(id.value.str());
  if (Error e = WriteNewFile(location, data, kStoredFile.reason)) return e;
  Error inserted =
      db_.Exec("INSERT INTO images (id, title, location, desc, created) VALUES (?,?,?,?,?)",
               id.value, title, location, desc, store_time::Now());
  if (inserted) ::unlink(location.c_str());  // no file without its row
  return inserted;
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
  return store_rows::ToListing(
      store_rows::QueryRows(db_, &store_rows::ReadImage, "SELECT * FROM images"));
}

}  // namespace helpers
