// Media and static delivery: uploaded images, stored assets and the
// static files of the content tree.
#include <string>
#include <string_view>

#include "controller/answers.h"
#include "controller/controller.h"
#include "controller/static_types.h"
#include "helpers/base/files.h"
#include "helpers/base/paths.h"
#include "helpers/records/image_store.h"

namespace controller {

namespace {

constexpr std::string_view kCouldNotServe = "Could not serve the requested file";

void FileNotServed(http::Response& res, const std::string& reason) {
  JsonError(res, 500, {{"Error", std::string(kCouldNotServe)}, {"msg", reason}});
}

// A name that would leave its directory is refused as if the file were
// missing, before any file system access.
std::string RefusedName(std::string_view name) {
  return "open " + std::string(name) + ": file does not exist";
}

}  // namespace

void Controller::ServeImage(http::Request& req, http::Response& res) {
  std::optional<std::string_view> file = req.Param("file");
  if (!file) return MissingParameter(res);
  const std::string name(*file);
  if (!helpers::IsPlainFileName(name)) return FileNotServed(res, RefusedName(name));

  if (helpers::GetImageStore().empty()) {
    return InternalError(res, "image " + name, helpers::Error::Msg("IMAGE_STORE is not set"));
  }
  // Errors name the file alone: the directory stays out of answers.
  helpers::Result<std::string> bytes =
      helpers::ReadWholeFile(helpers::ImageFilePath(name), {.shown_name = name});
  if (!bytes.ok()) return FileNotServed(res, bytes.err.message());
  res.Send(200, "image/jpeg", http::Body::Owned(std::move(bytes.value)));
}

void Controller::ServeAsset(http::Request& req, http::Response& res) {
  std::optional<std::string_view> file = req.Param("file");
  if (!file) return MissingParameter(res);
  helpers::Result<helpers::Asset> asset = database.FindAsset(std::string(*file));
  if (asset.err == helpers::ErrNotExists) {
    return PlainText(res, 404, "Couldnt find the image requested.");
  }
  if (!asset.ok()) return InternalError(res, "asset " + std::string(*file), asset.err);
  helpers::Bytes& data = asset.value.Data;
  res.Send(200, "image/png", http::Body::Owned(data ? std::move(*data) : std::string()));
}

void Controller::ServeGeneric(http::Request& req, http::Response& res) {
  std::optional<std::string_view> file = req.Param("file");
  if (!file) return MissingParameter(res);
  if (!helpers::IsPlainFileName(*file)) return FileNotServed(res, RefusedName(*file));

  helpers::Result<std::unique_ptr<webpages::File>> opened =
      FileIO.Open(helpers::JoinPath({"cdn", *file}));
  if (!opened.ok()) return FileNotServed(res, opened.err.message());
  helpers::Result<http::Body> bytes = opened.value->ReadAll();
  if (!bytes.ok()) return FileNotServed(res, bytes.err.message());
  res.Send(200, std::string(StaticContentType(*file)), std::move(bytes.value));
}

}  // namespace controller
