// Shared fixture of the handler tests: a Controller over a FakeStore, an
// in-memory content source, tiny templates that print the keys each page
// receives, and a session cache whose clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "helpers/auth/auth_cache.h"
#include "http/message/message.h"
#include "support/fake_store.h"
#include "webpages/content_source.h"
#include "webpages/renderer.h"

namespace controller_testing {

// A content tree in memory. Files hold their bytes; a directory opens but
// can't be read. Every name asked for is remembered in `opened`.
class MemorySource : public webpages::ContentSource {
 public:
  // The transparent comparator lets Open look up a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> files;
  std::set<std::string, std::less<>> directories;
  // Mutable because Open is const in the interface but still has to record the name.
  mutable std::vector<std::string> opened;

  // The name is recorded before the lookup, so failed opens show up in `opened` too. Files are
  // tried before directories, and the error text is one that tests compare word for word.
  helpers::Result<std::unique_ptr<webpages::File>> Open(std::string_view name) const override {
    opened.emplace_back(name);
    if (auto it = files.find(name); it != files.end()) {
      return std::unique_ptr<webpages::File>(new Bytes(it->second));
    }
    if (directories.contains(name)) return std::unique_ptr<webpages::File>(new Directory(name));
    return helpers::Error::Msg("open " + std::string(name) + ": file does not exist");
  }

 private:
  // Holds a view of the string in `files` and returns a body over those same bytes. An entry must
  // therefore not be changed or removed while a response made from it is in use.
  class Bytes : public webpages::File {
   public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    helpers::Result<helpers::Body> ReadAll() override { return helpers::Body::Static(bytes_); }

   private:
    std::string_view bytes_;
  };
  // Keeps its own copy of the name, since the caller's view may be gone by the time ReadAll builds
  // its message.
  class Directory : public webpages::File {
   public:
    explicit Directory(std::string_view name) : name_(name) {}
    helpers::Result<helpers::Body> ReadAll() override {
      return helpers::Error::Msg("read " + name_ + ": is a directory");
    }

   private:
    std::string name_;
  };
};

// One tiny template per page; each prints the keys that its handler passes.
inline void RegisterFixtureTemplates(webpages::Renderer& r) {
  // The expected bodies in the tests are the output of these templates, so a changed character
  // here changes the expectations there. `{{Body}}` prints escaped text, while `{{Body:none}}`
  // prints the value as it is, as the post page needs for rendered HTML.
  const std::map<std::string, std::string> pages = {
      {"home",
       "{{#navigation}}{{#headers}}[nav {{Link}}]{{/headers}}{{/navigation}}"
       "{{#menu}}[menu {{LinkText}}]{{/menu}}{{#default}}body={{Body}}{{/default}}"},
      {"writing", "{{#items}}[{{Title}} {{Ident}}]{{/items}}"},
      {"digital_art",
       "{{#navigation}}{{#headers}}[nav {{Link}}]{{/headers}}{{/navigation}}"
       "{{#images}}[img {{Ident}} {{Title}} {{Desc}}]{{/images}}{{#menu}}[menu {{LinkText}}]{{/menu}}"},
      {"blogpost",
       "{{#navigation}}{{#headers}}[nav {{Link}}]{{/headers}}{{/navigation}}"
       "{{#menu}}[menu {{LinkText}}]{{/menu}}"
       "title={{Title}} id={{Ident}} created={{Created}} body={{Body:none}}"},
      {"login", "login heading={{heading}}"},
      {"admin",
       "{{#navigation}}{{#headers}}[nav {{Link}}]{{/headers}}{{#menu}}[menu {{LinkText}}]{{/menu}}"
       "{{/navigation}}{{#Tables}}[{{key}}:{{#value}}({{DisplayName}} {{Link}}{{#Logout}} post{{/Logout}}){{/value}}]{{/Tables}}"},
      {"blogpost_editor",
       "{{#navigation}}{{#menu}}[menu {{LinkText}}]{{/menu}}{{/navigation}}"
       "{{#Post}}method=POST{{/Post}}{{#NOT_Post}}method=PATCH{{/NOT_Post}} id={{Ident}} "
       "title={{Title}} default={{DefaultTopic}} topics={{#Topics}}{{value}}{{#Selected}}*{{/Selected}},{{/Topics}} "
       "created={{Created}} body={{Body}}"},
      {"post_options", "link={{Link}}"},
      {"upload", "upload{{#navigation}}{{#headers}}[nav {{Link}}]{{/headers}}{{/navigation}}"},
      {"upload_status", "status={{UpdateMessage}} color={{Color}}"},
      {"session_ended", "ended={{Message}}"},
  };
  for (const auto& [name, body] : pages) {
    std::string text = "{{!block " + name + "}}" + body + "{{!end}}";
    if (name == "home") text += "{{!block default}}body={{Body}}{{!end}}";  // the home content alone
    helpers::Error err = r.RegisterText(name, text);
    // Reported as a failure of the running test without stopping the loop, so one run names each
    // template that doesn't register.
    if (err) ADD_FAILURE() << "fixture template " << name << ": " << err.message();
  }
}

// Finds the first header of that name, ignoring case. The lengths are compared first because
// strncasecmp looks at name.size() characters at most, and `Content` would otherwise match
// `Content-Type`. An absent header gives nullopt, which compares unequal to any string.
inline std::optional<std::string> HeaderOf(const http::Response& res, std::string_view name) {
  for (const auto& [k, v] : res.headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  }
  return std::nullopt;
}

// Returns a copy, so it can be called on a temporary response and the text kept afterwards.
inline std::string BodyOf(const http::Response& res) { return std::string(res.body.view()); }

// Base of the handler tests: handlers are called as plain methods on c_, with no server or router
// between. The session cache gets a lambda that reads now_ on each call, so a test moves time by
// assigning to now_. Templates are registered after the controller is built, which works because
// it is given the fixture's renderer_ and not one of its own.
class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest()
      : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
        c_(std::make_unique<controller::Controller>(
            controller::Settings{.domain = "example.org"}, store_, files_, renderer_,
            std::make_unique<helpers::AuthCache>([this] { return now_; }))) {
    RegisterFixtureTemplates(renderer_);
  }

  // A live session, as a successful login would leave it.
  std::string LiveToken(std::string token = "3f1c2a6e-8d5b-4c1e-9a7f-0b2d4e6f8a1c") {
    // The token serves as both arguments, and is returned so that a test can put it into its
    // request.
    c_->Sessions().update(token, token);
    return token;
  }

  // A request as htmx sends it, so pages answer with their fragments.
  static http::Request Request(std::string method, std::string path = "/") {
    http::Request req = BrowserRequest(std::move(method), std::move(path));
    req.headers.emplace_back("HX-Request", "true");
    return req;
  }
  // A request as a browser sends it when a link is opened.
  static http::Request BrowserRequest(std::string method, std::string path = "/") {
    http::Request req;
    req.method = std::move(method);
    // Copied here and moved on the next line; in the other order `path` would be left with a
    // moved-from string.
    req.path = path;
    req.target = std::move(path);
    req.headers.emplace_back("Accept", "text/html,application/xhtml+xml,*/*;q=0.8");
    return req;
  }
  // Built on Request, so it carries the htmx header as well.
  static http::Request WithBody(std::string method, std::string content_type, std::string body) {
    http::Request req = Request(std::move(method));
    req.headers.emplace_back("Content-Type", std::move(content_type));
    req.body = helpers::Body::Owned(std::move(body));
    return req;
  }
  static http::Request Json(std::string body, std::string method = "POST") {
    return WithBody(std::move(method), "application/json", std::move(body));
  }
  // Stands in for the router, which would otherwise fill params. The method stays GET even when
  // the handler under test deletes, as the handlers are called directly.
  static http::Request WithParam(std::string name, std::string value) {
    http::Request req = Request("GET");
    req.params.emplace(std::move(name), std::move(value));
    return req;
  }

  // The order of these members matters. They are built from top to bottom, so the store, the
  // files, the renderer and the clock exist before c_ is made from them, and c_ is destroyed
  // first, while they are still there.
  testing_support::FakeStore store_;
  MemorySource files_;
  webpages::Renderer renderer_;
  std::chrono::steady_clock::time_point now_;
  std::unique_ptr<controller::Controller> c_;
};

// A multipart/form-data body; a part with a file name is a file part.
struct MultipartPiece {
  std::string name;
  std::string content;
  // Being set is what makes a file part; the content may be empty.
  std::optional<std::string> filename;
};

// Writes each piece as a delimiter line, its headers, a blank line and the content. The line break
// after the content belongs to the next delimiter and isn't part of the data, so `x` arrives as
// one byte and an empty file as none.
inline http::Request MultipartRequest(const std::vector<MultipartPiece>& pieces) {
  // Fixed, so a piece must not contain this delimiter in its content, or the body would be split
  // there. Names and file names go in unescaped and must not hold quotes.
  const std::string boundary = "xYzBoUnDaRy";
  std::string body;
  for (const MultipartPiece& p : pieces) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"\r\nContent-Type: image/png";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  // The two dashes after the boundary mark the end of the whole body; this line is written even
  // when there are no pieces.
  body += "--" + boundary + "--\r\n";
  http::Request req;
  req.method = "POST";
  req.path = req.target = "/admin/images/upload";
  req.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.body = helpers::Body::Owned(std::move(body));
  return req;
}

}  // namespace controller_testing
