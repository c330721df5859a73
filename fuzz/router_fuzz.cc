// The router's matching and decoding over a table of the site's shape,
// with handlers that only note what they were given. Whatever the method
// and path:
//   - the answer is a handler's, a slash redirect, 404 or 413;
//   - a redirect stays on this site ("/x", never "//x" or "/\x") and its
//     target differs from the request path only by the trailing slash;
//   - the admin guard runs before every admin handler and never for others;
//   - a handler sees exactly the parameters its route names, each one the
//     percent-decoding of one non-empty path segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/form.h"
#include "http/router.h"

namespace {

struct RouteEntry {
  const char* method;
  const char* group;  // "", "/api/v1" or "/admin"
  const char* path;
};

// The site's URL table, in registration order.
constexpr RouteEntry kTable[] = {
    {"GET", "", "/"},
    {"GET", "", "/blog"},
    {"GET", "", "/digital"},
    {"GET", "", "/creative"},
    {"GET", "", "/writing/:id"},
    {"GET", "", "/login"},
    {"POST", "", "/login"},
    {"GET", "/api/v1", "/images/:file"},
    {"GET", "/api/v1", "/cdn/:file"},
    {"GET", "/api/v1", "assets/:file"},
    {"GET", "/admin", "/upload"},
    {"POST", "/admin", "/upload"},
    {"POST", "/admin", "/asset"},
    {"GET", "/admin", "/panel"},
    {"POST", "/admin", "/panel"},
    {"POST", "/admin", "/menu"},
    {"POST", "/admin", "/navbar"},
    {"POST", "/admin", "/images/upload"},
    {"GET", "/admin", "/posts/:id"},
    {"GET", "/admin", "/options/:id"},
    {"POST", "/admin", "/posts"},
    {"GET", "/admin", "/posts/all"},
    {"GET", "/admin", "/posts"},
    {"PATCH", "/admin", "/posts"},
    {"DELETE", "/admin", "/posts/:id"},
};
constexpr int kHandled = 299;  // a status no router answer uses
constexpr std::size_t kPublicLimit = 64;
constexpr std::size_t kAdminLimit = 256;

struct Seen {
  int route = -1;
  bool guarded = false;
};
thread_local Seen seen;

std::string FullPath(const RouteEntry& entry) {
  std::string path = entry.group;
  std::string_view rest = entry.path;
  if (!rest.empty() && rest.front() != '/') path.push_back('/');
  path.append(rest);
  return path;
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

const http::Router& Table() {
  static http::Router* router = [] {
    auto* r = new http::Router();
    auto pub = r->NewGroup("", kPublicLimit);
    auto stat = r->NewGroup("/api/v1", kPublicLimit);
    auto admin = r->NewGroup("/admin", kAdminLimit, {[](http::Request&, http::Response&) {
                               seen.guarded = true;
                               return true;
                             }});
    for (int i = 0; i < static_cast<int>(std::size(kTable)); ++i) {
      const RouteEntry& entry = kTable[i];
      auto& group = std::string_view(entry.group) == "" ? pub : std::string_view(entry.group) == "/api/v1" ? stat : admin;
      group.Handle(entry.method, entry.path, [i](http::Request&, http::Response& res) {
        seen.route = i;
        res.status = kHandled;
      });
    }
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* kMethods[] = {"GET", "POST", "PATCH", "DELETE", "PUT", "HEAD", "get"};
  http::Request req;
  req.method = kMethods[data[0] % std::size(kMethods)];
  const std::size_t body_size = (data[1] & 0x3f) * 8;  // up to 504 bytes: both limits crossed
  req.body = http::Body::Owned(std::string(body_size, 'x'));
  req.path.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t q = req.path.find('?');
  if (q != std::string::npos) {
    req.query = req.path.substr(q + 1);
    req.path.resize(q);
  }
  const std::string path = req.path;

  http::Response res;
  seen = Seen{};
  Table().Serve(req, res);

  if (seen.route >= 0) {
    const RouteEntry& entry = kTable[seen.route];
    const bool admin = std::string_view(entry.group) == "/admin";
    if (seen.guarded != admin) std::abort();
    if (res.status != kHandled) std::abort();
    if (req.body.size() > (admin ? kAdminLimit : kPublicLimit)) std::abort();
    if (req.method != entry.method) std::abort();
    const std::string route_path = FullPath(entry);
    const auto want = Segments(route_path);
    const auto got = Segments(path);
    if (want.size() != got.size()) std::abort();
    std::size_t params = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (want[i].empty() || want[i].front() != ':') {
        if (want[i] != got[i]) std::abort();
        continue;
      }
      ++params;
      if (got[i].empty()) std::abort();
      const auto value = req.Param(want[i].substr(1));
      const auto decoded = http::PercentDecode(got[i]);
      if (!value || !decoded.ok() || *value != decoded.value) std::abort();
    }
    if (req.params.size() != params) std::abort();
    // A fixed segment beats a parameter: the directory is never the editor
    // of a post called "all".
    if (req.method == "GET" && path == "/admin/posts/all" && std::string_view(entry.path) != "/posts/all") std::abort();
    return 0;
  }

  if (seen.guarded) std::abort();
  switch (res.status) {
    case 404:
    case 413:
      break;
    case 301:
    case 307: {
      if ((res.status == 301) != (req.method == "GET")) std::abort();
      std::string location;
      for (const auto& [k, v] : res.headers) {
        if (k == "Location") location = v;
      }
      const std::string target = location.substr(0, location.find('?'));
      if (target.empty() || target[0] != '/') std::abort();
      if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) std::abort();
      const bool added = target == path + "/";
      const bool removed = target + "/" == path;
      if (!added && !removed) std::abort();
      break;
    }
    default:
      std::abort();
  }
  return 0;
}
