// Post editing and image upload in the administration area.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "controller/answers.h"
#include "controller/binding.h"
#include "controller/controller.h"
#include "controller/created_time.h"
#include "controller/frames.h"
#include "controller/page.h"
#include "helpers/base/calendar_time.h"
#include "helpers/base/image_store.h"
#include "helpers/base/log.h"
#include "helpers/json/record_json.h"
#include "helpers/pictures/picture_intake.h"
#include "helpers/records/post_state.h"
#include "webpages/record_values.h"

namespace controller {

using webpages::Value;

namespace {

constexpr std::string_view kGreen = "green";
constexpr std::string_view kRed = "red";

// The editor's category choices: the post categories in their fixed order,
// each {value, Selected}; a post's own category that is not among them
// comes last, so that sending the form keeps it.
Value topicsValue(std::string_view current = "") {
  Value::Items topics;
  bool known = current.empty();
  auto add = [&topics](std::string_view topic, bool selected) {
    topics.push_back(
        Value::Record({{"value", Value::Text(std::string(topic))}, {"Selected", Value::Bool(selected)}}));
  };
  for (std::string_view topic : helpers::Topics) {
    add(topic, topic == current);
    known = known || topic == current;
  }
  if (!known) add(current, true);
  return Value::List(std::move(topics));
}

// A category of nothing but blanks counts as none: the post would be shown
// nowhere.
// The column of posts stored without a category.
constexpr std::string_view kNoCategory = "(no category)";

bool isBlank(const std::string& text);

std::string nowUtc() {
  return helpers::FormatRfc3339Utc(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// What the directory and the editor say about a post's state: "State"
// (as stored; an empty one reads "published"), "StateNote" (what it means
// now) and "PublishAt" (the stored UTC time, when scheduled).
Value::RecordFields stateFields(const helpers::Document& doc, const std::string& now) {
  const std::string state = doc.State.empty() ? std::string(helpers::kPublished) : doc.State;
  std::string note = state;
  if (state == helpers::kDraft) note = "draft, not public";
  if (state == helpers::kScheduled) {
    note = doc.PublishAt <= now ? "published at its time" : "scheduled, not public yet";
  }
  return {{"State", Value::Text(state)},
          {"StateNote", Value::Text(std::move(note))},
          {"PublishAt", Value::Text(doc.PublishAt)},
          {"Draft", Value::Bool(state == helpers::kDraft)},
          {"Scheduled", Value::Bool(state == helpers::kScheduled)}};
}

// A post's button in the directory, with its state; one stored without a
// title (before titles were required) still gets a name to press.
Value directoryEntry(const helpers::Document& d, const std::string& now) {
  Value::RecordFields button = {{"DisplayName", Value::Text(isBlank(d.Title) ? "(untitled)" : d.Title)},
                                {"Link", Value::Text("/admin/options/" + d.Ident.str())}};
  Value::RecordFields state = stateFields(d, now);
  button.insert(button.end(), state.begin(), state.end());
  return Value::Record(std::move(button));
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }
bool blankCategory(const std::string& category) { return isBlank(category); }

void Status(const webpages::Renderer& renderer, http::Response& res, std::string message,
            std::string_view color, int status) {
  StatusFragment(res, renderer, std::move(message), std::string(color), status);
}

// Create and update differ only in the store operation.
template <typename StoreWrite>
void savePost(const webpages::Renderer& renderer, http::Request& req, http::Response& res,
              std::string_view what, StoreWrite write) {
  helpers::Document doc;
  if (Bind(req, doc)) return Status(renderer, res, "Update Failed!", kRed, 500);
  if (blankCategory(doc.Category)) {
    return Status(renderer, res, "Update Failed! Choose a category: nothing was stored.", kRed, 400);
  }
  if (isBlank(doc.Title)) {
    return Status(renderer, res, "Update Failed! Give the post a title: nothing was stored.", kRed, 400);
  }
  if (helpers::Error err = helpers::NormalizePostState(doc)) {
    return Status(renderer, res, "Update Failed! " + err.message() + "; nothing was stored.", kRed, 400);
  }
  if (helpers::Error err = write(doc)) {
    helpers::LogError(std::string(what) + ": " + err.message());
    return Status(renderer, res, "Update Failed!", kRed, 400);
  }
  std::string done = "Update Successful!";
  if (doc.State == helpers::kDraft) done += " Saved as a draft: only you can see it.";
  if (doc.State == helpers::kScheduled) done += " Scheduled: public from " + doc.PublishAt + ".";
  Status(renderer, res, std::move(done), kGreen, 200);
}

}  // namespace

// Every post, by category: the editor's categories first, in their order,
// then a column for each other category a post was stored under (sent
// through the JSON interface, or written before), so that no post is out
// of the owner's reach. The columns go to the template as a list of
// {key, value}, which it walks as it would a map, in this order.
void Controller::ServeBlogDirectory(http::Request& req, http::Response& res) {
  const std::string now = nowUtc();
  std::map<std::string, Value::Items, std::less<>> others;
  Value::Items columns;
  auto column = [](const std::string& name, Value::Items rows) {
    return Value::Record({{"key", Value::Text(name.empty() ? std::string(kNoCategory) : name)},
                          {"value", Value::List(std::move(rows))}});
  };
  // One read of the titles, no bodies: the categories in their fixed order
  // first, then any others by name.
  helpers::Listing<helpers::Document> titles = database.GetPostTitles();
  if (titles.err) return InternalError(res, "post directory", titles.err);
  for (const helpers::Document& d : titles.rows) others[d.Category].push_back(directoryEntry(d, now));
  for (std::string_view topic : helpers::Topics) {
    auto found = others.find(topic);
    if (found == others.end()) continue;
    columns.push_back(column(found->first, std::move(found->second)));
    others.erase(found);
  }
  for (auto& [category, rows] : others) columns.push_back(column(category, std::move(rows)));
  helpers::Result<Value::Fields> frame = AdminFrame(database);
  if (!frame.ok()) return InternalError(res, "post directory", frame.err);
  frame.value.emplace("Tables", Value::List(std::move(columns)));
  AnswerPage(Pages(), req, res, "admin", Value::Object(std::move(frame.value)),
             {.title = "All posts", .description = "Every post, by category.", .path = "/admin/posts/all"});
}

void Controller::ListPosts(http::Request&, http::Response& res) {
  helpers::Listing<helpers::Document> posts = database.AllDocuments();
  if (posts.err) return InternalError(res, "post list", posts.err);
  for (helpers::Document& post : posts.rows) {
    post.Body.clear();
    post.Sample.clear();
    if (post.State.empty()) post.State = helpers::kPublished;
  }
  JsonDocument(res, 200, helpers::ToJson(posts.rows));
}

void Controller::PostOptions(http::Request& req, http::Response& res) {
  std::optional<std::string_view> id = req.Param("id");
  if (!id) return Status(renderer, res, "No ID selected!", kRed, 400);
  AnswerPage(Pages(), req, res, "post_options",
             Value::Object({{"Link", Value::Text("/admin/posts/" + std::string(*id))}}),
             {.title = "Post options",
              .description = "Modify or delete a post.",
              .path = "/admin/options/" + std::string(*id)});
}

void Controller::GetBlogPostEditor(http::Request& req, http::Response& res) {
  std::optional<std::string_view> id = req.Param("id");
  if (!id) return MissingParameter(res);
  helpers::Result<helpers::Document> doc = database.GetDocument(helpers::Identifier(std::string(*id)));
  if (!doc.ok()) return JsonError(res, 500, {{"Error", doc.err.message()}});

  helpers::Result<Value::Fields> frame = AdminFrame(database);
  if (!frame.ok()) return InternalError(res, "post editor", frame.err);
  Value::Fields& data = frame.value;
  data.emplace("Ident", Value::Text(doc.value.Ident.str()));
  data.emplace("Topics", topicsValue(doc.value.Category));
  data.emplace("Title", Value::Text(doc.value.Title));
  data.emplace("DefaultTopic", Value::Text(doc.value.Category));
  data.emplace("Created", Value::Text(doc.value.Created));
  data.emplace("Body", Value::Text(doc.value.Body));  // the Markdown itself, escaped
  for (auto& [key, value] : stateFields(doc.value, nowUtc()))
    data.emplace(std::string(key), std::move(value));
  AnswerPage(Pages(), req, res, "blogpost_editor", Value::Object(std::move(data)),
             {.title = "Editing: " + doc.value.Title,
              .description = "The post editor.",
              .path = "/admin/posts/" + doc.value.Ident.str()});
}

void Controller::ServeNewBlogPage(http::Request& req, http::Response& res) {
  helpers::Result<Value::Fields> frame = AdminFrame(database);
  if (!frame.ok()) return InternalError(res, "new post editor", frame.err);
  Value::Fields& data = frame.value;
  data.emplace("Post", Value::Bool(true));
  data.emplace("Topics", topicsValue());
  data.emplace("Created", Value::Text(FormatCreatedUtc(std::chrono::system_clock::now())));
  data.emplace("State", Value::Text(std::string(helpers::kPublished)));
  AnswerPage(Pages(), req, res, "blogpost_editor", Value::Object(std::move(data)),
             {.title = "New post", .description = "The post editor.", .path = "/admin/posts"});
}

void Controller::MakeBlogPost(http::Request& req, http::Response& res) {
  savePost(renderer, req, res, "add post",
           [this](const helpers::Document& d) { return database.AddDocument(d); });
}

void Controller::UpdateBlogPost(http::Request& req, http::Response& res) {
  savePost(renderer, req, res, "update post",
           [this](const helpers::Document& d) { return database.UpdateDocument(d); });
}

void Controller::DeleteDocument(http::Request& req, http::Response& res) {
  std::optional<std::string_view> id = req.Param("id");
  if (!id) return Status(renderer, res, "No ID passed!", kRed, 500);
  if (helpers::Error err = database.DeleteDocument(helpers::Identifier(std::string(*id)))) {
    helpers::LogError("delete post: " + err.message());
    return Status(renderer, res, "Delete Failed!", kRed, 500);
  }
  Status(renderer, res, "Delete Successful!", kGreen, 200);
}

// The post as its page would show it, from the editor's unsent fields,
// through the same Markdown renderer and template; nothing is stored. The
// preview has a cache slot of its own beside the post's, so trying drafts
// leaves the published post's HTML in place.
void Controller::PreviewPost(http::Request& req, http::Response& res) {
  helpers::Document doc;
  if (helpers::Error err = Bind(req, doc)) return Status(renderer, res, "Preview Failed!", kRed, 400);
  RenderPage(
      res, renderer, "blogpost",
      Value::Object({{"Title", Value::Text(doc.Title)},
                     {"Ident", Value::Text(doc.Ident.str())},
                     {"Created", Value::Text(doc.Created)},
                     {"Body", Value::Html(*Markdown.Render("preview " + doc.Ident.str(), doc.Body))}}));
}

void Controller::ServeFileUpload(http::Request& req, http::Response& res) {
  helpers::Result<Value::Fields> frame = AdminFrame(database);
  if (!frame.ok()) return InternalError(res, "upload form", frame.err);
  AnswerPage(Pages(), req, res, "upload", Value::Object(std::move(frame.value)),
             {.title = "Upload", .description = "Upload a picture to the gallery.", .path = "/admin/upload"});
}

void Controller::SaveFile(http::Request& req, http::Response& res) {
  // The picture is decoded (cleaned, measured, made small) on the way in,
  // which may take seconds: never on a thread that answers others.
  if (!req.may_wait) {
    res.offload = true;
    return;
  }
  helpers::Image image;
  if (helpers::Error err = BindUpload(req, image)) {
    return Status(renderer, res, err.message(), kRed, 500);
  }
  if (!image.File) return Status(renderer, res, "http: no such file", kRed, 500);
  // What tells where and with what the picture was taken stays here,
  // unless the owner wants it kept.
  helpers::Result<helpers::CleanedUpload> upload =
      helpers::KeepPictureMetadata()
          ? helpers::CleanedUpload{}
          : helpers::CleanUpload(Thumbnails.Worker(), image.File->Content, helpers::GetImageStore());
  if (!upload.ok()) {
    helpers::LogError("upload: " + upload.err.message() + " (image directory " + helpers::GetImageStore() +
                      ")");
    return Status(renderer, res, upload.err.message(), kRed, 500);
  }
  if (!upload.value.refusal.empty()) return Status(renderer, res, upload.value.refusal, kRed, 422);
  helpers::Identifier id;
  // What needs no cleaning goes to the store as a view of the request body.
  const std::string_view stored = upload.value.bytes ? *upload.value.bytes : image.File->Content;
  if (helpers::Error err = database.AddImage(stored, image.Title, image.Desc, &id)) {
    // The answer names no server path; the log says where.
    helpers::LogError("upload: " + err.message() + " (image directory " + helpers::GetImageStore() + ")");
    return Status(renderer, res, err.message(), kRed, 500);
  }
  // The picture is stored; a thumbnail that can't be made now is tried
  // again at its first request, and a file that is no picture keeps
  // being shown as it is.
  for (helpers::ThumbnailStore::Kind kind :
       {helpers::ThumbnailStore::Kind::kThumbnail, helpers::ThumbnailStore::Kind::kLarge}) {
    helpers::Result<helpers::ThumbnailStore::Sizes> thumb =
        Thumbnails.Ensure(helpers::GetImageStore(), id.str(), kind);
    if (thumb.err == helpers::ErrNotPicture) break;
    if (!thumb.ok() && !id.str().empty()) helpers::LogError("upload: thumbnail: " + thumb.err.message());
  }
  Status(renderer, res, "Update Successful!", kGreen, 200);
}

}  // namespace controller
