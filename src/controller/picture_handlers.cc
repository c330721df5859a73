// Pictures stored before uploads lost their metadata, cleaned on the
// owner's request: each stored picture is cleaned as an upload would be,
// and its file replaced (durably, old or new bytes whole) only when
// something was removed; its thumbnails are then made again from it. The
// report says what happened to each picture, in the store's order.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "controller/answers.h"
#include "controller/controller.h"
#include "helpers/base/files.h"
#include "helpers/base/image_store.h"
#include "helpers/base/log.h"
#include "helpers/pictures/picture_intake.h"

namespace controller {

namespace {

struct Outcome {
  std::string result;  // cleaned, unchanged, not a picture, refused, failed
  std::string detail;
};

Outcome CleanOne(helpers::DocumentIO& store, helpers::ThumbnailStore& thumbnails, const std::string& dir,
                 const helpers::Identifier& id) {
  const std::string name = id.str();
  if (!helpers::ThumbnailStore::IsPictureName(name)) return {"failed", "not a stored picture's name"};
  helpers::Result<std::string> bytes = helpers::ReadFileBeneath(dir, name);
  if (!bytes.ok()) return {"failed", bytes.err.message()};
  helpers::Result<helpers::CleanedUpload> cleaned =
      helpers::CleanUpload(thumbnails.Worker(), bytes.value, dir);
  if (!cleaned.ok()) return {"failed", cleaned.err.message()};
  if (!cleaned.value.refusal.empty()) {
    return {"refused", "its metadata could not be removed (" + cleaned.value.reason + "); left as it is"};
  }
  if (!cleaned.value.bytes) return {"not a picture", "left as it is"};
  if (*cleaned.value.bytes == bytes.value) return {"unchanged", "it holds no metadata"};
  if (helpers::Error err = store.ReplaceImageData(id, *cleaned.value.bytes)) return {"failed", err.message()};
  // The thumbnails were made from the old file: made again from the new.
  for (helpers::ThumbnailStore::Kind kind :
       {helpers::ThumbnailStore::Kind::kThumbnail, helpers::ThumbnailStore::Kind::kLarge}) {
    ::unlink((dir + "/" + helpers::ThumbnailStore::ThumbnailName(name, kind)).c_str());
    thumbnails.Ensure(dir, name, kind);
  }
  return {"cleaned", std::to_string(bytes.value.size()) + " bytes before, " +
                         std::to_string(cleaned.value.bytes->size()) + " after"};
}

}  // namespace

void Controller::CleanStoredPictures(http::Request&, http::Response& res) {
  if (helpers::KeepPictureMetadata()) {
    return JsonError(res, 409,
                     {{"Error", "KEEP_PICTURE_METADATA is on: stored pictures keep their metadata"}});
  }
  const std::string dir = helpers::GetImageStore();
  if (dir.empty()) return InternalError(res, "clean pictures", helpers::Error::Msg("IMAGE_STORE is not set"));
  helpers::Listing<helpers::Image> images = database.GetAllImages();
  if (images.err) return InternalError(res, "clean pictures", images.err);
  nlohmann::ordered_json report = nlohmann::ordered_json::array();
  for (const helpers::Image& image : images.rows) {
    const Outcome outcome = CleanOne(database, Thumbnails, dir, image.Ident);
    if (outcome.result == "failed") {
      helpers::LogError("clean pictures: " + image.Ident.str() + ": " + outcome.detail);
    }
    report.push_back({{"id", image.Ident.str()},
                      {"title", image.Title},
                      {"result", outcome.result},
                      {"detail", outcome.detail}});
  }
  JsonDocument(res, 200, report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace controller
