// Media and static delivery: uploaded images, stored assets and the
// static files of the content tree.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "controller/answers.h"
#include "controller/controller.h"
#include "controller/static_types.h"
#include "helpers/base/files.h"
#include "helpers/base/image_store.h"
#include "helpers/base/log.h"
#include "helpers/base/paths.h"
#include "helpers/pictures/thumbnail_store.h"
#include "http/message/validators.h"

namespace controller {

namespace {

constexpr std::string_view kCouldNotServe = "Could not serve the requested file";
constexpr std::string_view kBuiltInIcon = "cdn/favicon.png";

// The tree compiled into the program, whatever source the site reads.
const webpages::ContentSource& builtInTree() {
  static const std::unique_ptr<webpages::ContentSource> tree = webpages::NewEmbeddedSource();
  return *tree;
}

void fileNotServed(http::Response& res, const std::string& reason) {
  JsonError(res, 500, {{"Error", std::string(kCouldNotServe)}, {"msg", reason}});
}

// A name that would leave its directory is refused as if the file were
// missing, before any file system access.
std::string refusedName(std::string_view name) {
  return "open " + std::string(name) + ": file does not exist";
}

// Sends the regular file `name` inside `dir`, with validators. Stored
// pictures and thumbnails are written whole under their name (a new
// thumbnail is renamed into place), never changed in place, so their
// identity on disk (inode, size, time) stands for their content: a strong
// ETag that stays the same for as long as the file does.
void sendStoredFile(http::Response& res, const std::string& dir, const std::string& name,
                    std::string content_type) {
  // Only a regular file inside the directory is served, and errors name the
  // file alone: the directory stays out of answers.
  helpers::Result<int> opened = helpers::OpenBeneath(dir, name);
  if (!opened.ok()) return fileNotServed(res, opened.err.message());
  const helpers::FileDescriptor fd(opened.value);
  struct stat st {};
  const bool known = ::fstat(fd.get(), &st) == 0;
  helpers::Result<std::string> bytes = helpers::ReadDescriptor(fd.get(), name);
  if (!bytes.ok()) return fileNotServed(res, bytes.err.message());
  if (known) {
    res.SetHeader("ETag", "\"" + std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) + "-" +
                              std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                              "\"");
    res.SetHeader("Last-Modified", http::HttpDate(st.st_mtime));
  }
  res.Send(200, std::move(content_type), helpers::Body::Owned(std::move(bytes.value)));
}

}  // namespace

void Controller::ServeImage(http::Request& req, http::Response& res) {
  std::optional<std::string_view> file = req.Param("file");
  if (!file) return MissingParameter(res);
  const std::string name(*file);
  if (!helpers::IsPlainFileName(name)) return fileNotServed(res, refusedName(name));

  if (helpers::GetImageStore().empty()) {
    return InternalError(res, "image " + name, helpers::Error::Msg("IMAGE_STORE is not set"));
  }
  sendStoredFile(res, helpers::GetImageStore(), name, "image/jpeg");
}

// The thumbnail of a stored picture, made on its first request. A stored
// file that we do not decode redirects to itself, so a page that asked for
// its thumbnail still shows it; a name that is no stored picture's gets 404.
void Controller::ServeThumbnail(http::Request& req, http::Response& res) {
  AnswerThumbnail(req, res, helpers::ThumbnailStore::Kind::kThumbnail);
}

void Controller::ServeLargeThumbnail(http::Request& req, http::Response& res) {
  AnswerThumbnail(req, res, helpers::ThumbnailStore::Kind::kLarge);
}

void Controller::AnswerThumbnail(http::Request& req, http::Response& res,
                                 helpers::ThumbnailStore::Kind kind) {
  // A thumbnail not made yet is decoded here: never on a thread that
  // answers others.
  if (!req.may_wait) {
    res.offload = true;
    return;
  }
  std::optional<std::string_view> file = req.Param("file");
  if (!file) return MissingParameter(res);
  const std::string name(*file);
  if (!helpers::ThumbnailStore::IsPictureName(name)) return MissingParameter(res);
  const std::string dir = helpers::GetImageStore();
  if (dir.empty()) {
    return InternalError(res, "thumbnail " + name, helpers::Error::Msg("IMAGE_STORE is not set"));
  }
  helpers::Result<helpers::ThumbnailStore::Sizes> sizes = Thumbnails.Ensure(dir, name, kind);
  if (sizes.err == helpers::ErrNotPicture) return Redirect(res, "/api/v1/images/" + name);
  if (!sizes.ok()) return MissingParameter(res);
  sendStoredFile(res, dir, helpers::ThumbnailStore::ThumbnailName(name, kind), "image/webp");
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
  res.Send(200, "image/png", helpers::Body::Owned(data ? std::move(*data) : std::string()));
}

void Controller::ServeGeneric(http::Request& req, http::Response& res) {
  std::optional<std::string_view> file = req.Param("file");
  if (!file) return MissingParameter(res);
  if (!helpers::IsPlainFileName(*file)) return fileNotServed(res, refusedName(*file));

  helpers::Result<std::unique_ptr<webpages::File>> opened = FileIO.Open(helpers::JoinPath({"cdn", *file}));
  if (!opened.ok()) return fileNotServed(res, opened.err.message());
  helpers::Result<helpers::Body> bytes = opened.value->ReadAll();
  if (!bytes.ok()) return fileNotServed(res, bytes.err.message());
  if (std::optional<std::time_t> modified = opened.value->Modified()) {
    res.SetHeader("Last-Modified", http::HttpDate(*modified));
  }
  res.Send(200, std::string(StaticContentType(*file)), std::move(bytes.value));
}

void Controller::ServeFavicon(http::Request&, http::Response& res) {
  helpers::Result<helpers::Asset> asset = database.FindAsset("menu.png");
  if (asset.ok() && asset.value.Data && !asset.value.Data->empty()) {
    return res.Send(200, "image/png", helpers::Body::Owned(std::move(*asset.value.Data)));
  }
  if (!asset.ok() && asset.err != helpers::ErrNotExists) {
    helpers::LogError("favicon: " + asset.err.message());  // the built-in icon still serves
  }
  // A web root laid out before the built-in icon existed lacks it: the
  // program's own copy stands in.
  helpers::Result<std::unique_ptr<webpages::File>> opened = FileIO.Open(kBuiltInIcon);
  if (!opened.ok()) opened = builtInTree().Open(kBuiltInIcon);
  if (!opened.ok()) return fileNotServed(res, opened.err.message());
  helpers::Result<helpers::Body> bytes = opened.value->ReadAll();
  if (!bytes.ok()) return fileNotServed(res, bytes.err.message());
  res.Send(200, "image/png", std::move(bytes.value));
}

}  // namespace controller
