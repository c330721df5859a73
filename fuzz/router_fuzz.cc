// The router against a reference of its own: a small table of routes in
// three groups, and a naive matcher that walks a route's full pattern and
// the path character by character. Whatever the method and path, the
// router's answer must be the reference's:
//   - the route the reference picks (of several, the one whose parameters
//     start later: a fixed segment beats a parameter), with exactly the
//     parameters it names, each decoded by the reference's own decoder;
//   - a path whose parameter does not decode: 404;
//   - otherwise the same path with its trailing slash added or removed,
//     when that matches a route and stays on this site: 301 for GET, 307
//     for the rest, the query kept;
//   - HEAD as GET, with the body left out;
//   - otherwise 404. A body over the route's group limit: 413.
// The guard of the guarded group runs before each of its handlers, and
// never for other requests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message/router.h"

namespace {

struct Group {
  const char* prefix;
  std::size_t limit;
  bool guarded;
};

constexpr Group kGroups[] = {{"", 64, false}, {"/g", 128, false}, {"/s/", 256, true}};

struct Route {
  const char* method;
  int group;
  const char* path;     // as handed to Handle
  const char* pattern;  // the full path it stands for, written out by hand
};

// Shapes that matter: the root, fixed against parameter at one place and at
// a later place, a path given without its leading slash, a prefix with a
// trailing slash, a route that ends in "/", and methods that share a path.
constexpr Route kRoutes[] = {
    {"GET", 0, "/", "/"},
    {"GET", 0, "/a", "/a"},
    {"GET", 0, "/a/:x", "/a/:x"},
    {"GET", 0, "/a/b", "/a/b"},
    {"GET", 0, "/a/:x/c", "/a/:x/c"},
    {"GET", 0, "/a/b/:y", "/a/b/:y"},
    {"GET", 0, "/a/:x/:y/d", "/a/:x/:y/d"},
    {"POST", 0, "/a", "/a"},
    {"GET", 0, "/dir/", "/dir/"},
    {"GET", 1, "f/:file", "/g/f/:file"},
    {"GET", 1, "/f/all", "/g/f/all"},
    {"DELETE", 1, "/f/:file", "/g/f/:file"},
    {"GET", 2, "/p", "/s/p"},
    {"PATCH", 2, "/p", "/s/p"},
    {"GET", 2, "/p/:id", "/s/p/:id"},
    {"POST", 2, "/p/:id/:part", "/s/p/:id/:part"},
};
constexpr int kHandled = 299;  // a status no router answer uses

struct Seen {
  int route = -1;
  bool guarded = false;
};
thread_local Seen seen;

const http::Router& TheRouter() {
  static http::Router* router = [] {
    auto* r = new http::Router();
    std::vector<http::Router::Group> groups;
    for (const Group& g : kGroups) {
      std::vector<http::Guard> guards;
      if (g.guarded) {
        guards.push_back([](http::Request&, http::Response&) {
          seen.guarded = true;
          return true;
        });
      }
      groups.push_back(r->NewGroup(g.prefix, g.limit, std::move(guards)));
    }
    for (int i = 0; i < static_cast<int>(std::size(kRoutes)); ++i) {
      groups[kRoutes[i].group].Handle(kRoutes[i].method, kRoutes[i].path,
                                      [i](http::Request&, http::Response& res) {
                                        seen.route = i;
                                        res.status = kHandled;
                                      });
    }
    return r;
  }();
  return *router;
}

// --- the reference ----------------------------------------------------------

struct Capture {
  std::string name;
  std::string raw;
  std::size_t segment;  // how many slashes of the path precede it
};

// Walks `pattern` and `path` together: literal characters must be equal, a
// ":name" (after a slash) takes a non-empty run of non-slash characters.
std::optional<std::vector<Capture>> NaiveMatch(std::string_view pattern, std::string_view path) {
  std::vector<Capture> captures;
  std::size_t i = 0, j = 0, slashes = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ':' && i > 0 && pattern[i - 1] == '/') {
      std::size_t name_end = i + 1;
      while (name_end < pattern.size() && pattern[name_end] != '/') ++name_end;
      std::size_t value_end = j;
      while (value_end < path.size() && path[value_end] != '/') ++value_end;
      if (value_end == j) return std::nullopt;
      captures.push_back({std::string(pattern.substr(i + 1, name_end - i - 1)),
                          std::string(path.substr(j, value_end - j)), slashes});
      i = name_end;
      j = value_end;
      continue;
    }
    if (j >= path.size() || path[j] != pattern[i]) return std::nullopt;
    if (path[j] == '/') ++slashes;
    ++i;
    ++j;
  }
  if (j != path.size()) return std::nullopt;
  return captures;
}

// a before b: at the first parameter where they differ, a's comes later;
// or a has no parameter left where b still has one.
bool Preferred(const std::vector<Capture>& a, const std::vector<Capture>& b) {
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    if (a[k].segment != b[k].segment) return a[k].segment > b[k].segment;
  }
  return a.size() < b.size();
}

struct Pick {
  int route = -1;
  std::vector<Capture> captures;
};

Pick NaiveFind(std::string_view method, std::string_view path) {
  Pick best;
  for (int i = 0; i < static_cast<int>(std::size(kRoutes)); ++i) {
    if (method != kRoutes[i].method) continue;
    auto captures = NaiveMatch(kRoutes[i].pattern, path);
    if (!captures) continue;
    if (best.route < 0 || Preferred(*captures, best.captures)) best = {i, std::move(*captures)};
  }
  return best;
}

int Hex(char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= c && c <= 'f') return c - 'a' + 10;
  if ('A' <= c && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> NaiveDecode(std::string_view raw) {
  std::string out;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] != '%') {
      out += raw[k];
      continue;
    }
    if (k + 2 >= raw.size()) return std::nullopt;
    const int hi = Hex(raw[k + 1]);
    const int lo = Hex(raw[k + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    k += 2;
  }
  return out;
}

std::string LocationOf(const http::Response& res) {
  for (const auto& [k, v] : res.headers) {
    if (k == "Location") return v;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* kMethods[] = {"GET", "POST", "PATCH", "DELETE", "PUT", "HEAD", "get"};
  http::Request req;
  req.method = kMethods[data[0] % std::size(kMethods)];
  const std::size_t body_size = (data[1] & 0x3f) * 5;  // up to 315 bytes: every limit crossed
  req.body = helpers::Body::Owned(std::string(body_size, 'x'));
  req.path.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t q = req.path.find('?');
  if (q != std::string::npos) {
    req.query = req.path.substr(q + 1);
    req.path.resize(q);
  }
  const std::string path = req.path;
  const std::string query = req.query;

  http::Response res;
  seen = Seen{};
  TheRouter().Serve(req, res);

  // HEAD is served by the path's GET route, without the body.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Pick pick = path.empty() || path[0] != '/' ? Pick{} : NaiveFind(method, path);
  if (pick.route >= 0) {
    std::vector<std::pair<std::string, std::string>> want;
    bool decodes = true;
    for (const Capture& c : pick.captures) {
      std::optional<std::string> value = NaiveDecode(c.raw);
      if (!value) decodes = false;
      if (value) want.emplace_back(c.name, *value);
    }
    if (!decodes) {
      if (res.status != 404 || seen.route >= 0 || seen.guarded) std::abort();
      return 0;
    }
    const Group& group = kGroups[kRoutes[pick.route].group];
    if (body_size > group.limit) {
      if (res.status != 413 || seen.route >= 0 || seen.guarded) std::abort();
      return 0;
    }
    if (seen.route != pick.route || res.status != kHandled) std::abort();
    if (res.omit_body != (req.method == "HEAD")) std::abort();
    if (seen.guarded != group.guarded) std::abort();
    if (req.params.size() != want.size()) std::abort();
    for (const auto& [name, value] : want) {
      const auto got = req.Param(name);
      if (!got || *got != value) std::abort();
    }
    return 0;
  }

  if (seen.route >= 0 || seen.guarded) std::abort();
  std::string other = path;
  bool toggled = true;
  if (other.size() > 1 && other.back() == '/') {
    other.pop_back();
  } else if (!other.empty() && other.back() != '/') {
    other += '/';
  } else {
    toggled = false;
  }
  const bool leaves_site = other.size() > 1 && (other[1] == '/' || other[1] == '\\');
  if (toggled && !leaves_site && other[0] == '/' && NaiveFind(method, other).route >= 0) {
    if (res.status != (method == "GET" ? 301 : 307)) std::abort();
    if (LocationOf(res) != (query.empty() ? other : other + "?" + query)) std::abort();
    return 0;
  }
  if (res.status != 404) std::abort();
  return 0;
}
