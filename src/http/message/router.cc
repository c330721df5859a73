/*
 * Matches a request to a route and takes it through checks, handler and finishers. Registration
 * fills the groups and routes held by Impl, which requests then only read. Serve calls Admit, then
 * Run unless the admission is marked as answered, and adds the answer headers last. A caller that
 * takes these steps itself must keep the order, since Run relies on the route in the admission and
 * on the parameters that Admit stored in the request.
 */
#include "http/message/router.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "helpers/base/log.h"
#include "http/message/form.h"

namespace http {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// The segments of a path after its leading "/": "/" is {""}, "/a/b/" is
// {"a", "b", ""}. Views into `path`.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  // The path must not be empty: its first character is dropped without a look.
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Leaves one slash at the seam: "/api/" and "//x" give "/api/x", and two empty strings give "/". A
// path of "/" adds nothing to the prefix "/api", but a slash after other text is kept and makes a
// route of its own.
std::string joinRoutePath(std::string_view prefix, std::string_view path) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string joined(prefix);
  if (joined.empty() || joined.front() != '/') joined.insert(joined.begin(), '/');
  if (!path.empty()) {
    if (joined.back() != '/') joined.push_back('/');
    joined.append(path);
  }
  return joined;
}

struct Segment {
  std::string text;  // the fixed text, or the parameter's name
  bool is_param = false;
};

struct Route {
  std::string method;
  std::string path;
  std::vector<Segment> segments;
  // Index into Impl::groups; it stays right as that vector grows, because groups are only
  // appended.
  std::size_t group = 0;
  Handler handler;
};

struct GroupInfo {
  std::string prefix;
  std::size_t body_limit = 0;
  std::vector<Guard> guards;
  std::vector<Finisher> finishers;
};

bool matches(const Route& route, const std::vector<std::string_view>& segments) {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& want = route.segments[i];
    // A parameter needs a non-empty segment, so "/users/" does not match "/users/:id". Fixed text
    // is compared with the raw segment, before any percent-decoding.
    if (want.is_param ? segments[i].empty() : want.text != segments[i]) return false;
  }
  return true;
}

// Of two routes that match the same path, the one with a fixed segment at
// the first place where they differ.
bool precedes(const Route& a, const Route& b) {
  // Needs routes of equal length, which matches() ensures. For "/a/b", the route "/a/:y" goes
  // before "/:x/b", because the first segment decides.
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].is_param != b.segments[i].is_param) return !a.segments[i].is_param;
  }
  return false;
}

// The group's finishers, on an answer of one of its routes.
void Finish(const GroupInfo& group, const Request& req, Response& res) {
  for (const Finisher& finish : group.finishers) finish(req, res);
}

// A handler or guard threw: 500 with an empty body, and a line on standard
// error.
void Failed(const Request& req, Response& res, const std::exception_ptr& failure) {
  std::string what;
  try {
    // Rethrown to learn its type: a std::exception adds its message to the log line, anything else
    // is logged without one.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = std::string(": ") + e.what();
  } catch (...) {
  }
  helpers::LogError("http: " + req.method + " " + req.path + ": handler failed" + what);
  // Discards what was set before the failure, headers and the offload mark included.
  res = Response{};
  res.status = 500;
}

void notFound(Response& res) {
  res.Send(404, std::string(kPlainText), helpers::Body::Static("404 page not found"));
}

}  // namespace

// An Admission carries a pointer into "routes", so no route may be added between a request's Admit
// and its Run: a growing vector would move the routes.
struct Router::Impl {
  std::vector<GroupInfo> groups;
  std::vector<Route> routes;
  Handler not_found;          // empty: the plain-text 404
  std::vector<Guard> guards;  // of every route
  Headers answer_headers;

  Admission Admit(Request& req, Response& res, std::optional<std::uint64_t> body_length) const;

  // `segments` are SplitPath of a path that starts with "/".
  const Route* Find(std::string_view method, const std::vector<std::string_view>& segments) const {
    const Route* best = nullptr;
    for (const Route& route : routes) {
      if (route.method != method || !matches(route, segments)) continue;
      // Registration order doesn't matter: two routes that match one path and tie in precedes()
      // would have the same shape, which Handle reports as a conflict.
      if (best == nullptr || precedes(route, *best)) best = &route;
    }
    return best;
  }

  // The path with its trailing slash added or removed, when that form has
  // a route and makes a safe local redirect target.
  std::optional<std::string> SlashRedirect(std::string_view method, std::string_view path) const {
    // "/a/" is tried as "/a" and "/a" as "/a/"; "/" has no other form.
    std::string other(path);
    if (other.size() > 1 && other.back() == '/') {
      other.pop_back();
    } else if (!other.empty() && other.back() != '/') {
      other.push_back('/');
    } else {
      return std::nullopt;
    }
    // "//host" or "/\host" would leave the site.
    if (other.size() > 1 && (other[1] == '/' || other[1] == '\\')) return std::nullopt;
    // A path unknown in both forms gets the not-found answer instead of a pointless redirect.
    if (Find(method, splitPath(other)) == nullptr) return std::nullopt;
    return other;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

Router::Group Router::NewGroup(std::string prefix, std::size_t body_limit, std::vector<Guard> guards) {
  impl_->groups.push_back(GroupInfo{std::move(prefix), body_limit, std::move(guards), {}});
  return Group(this, impl_->groups.size() - 1);
}

Router::Group& Router::Group::Finally(Finisher finisher) {
  router_->impl_->groups[index_].finishers.push_back(std::move(finisher));
  return *this;
}

Router::Group& Router::Group::Handle(std::string method, std::string_view path, Handler handler) {
  Impl& impl = *router_->impl_;
  Route route;
  route.method = std::move(method);
  route.path = joinRoutePath(impl.groups[index_].prefix, path);
  route.group = index_;
  route.handler = std::move(handler);
  for (std::string_view text : splitPath(route.path)) {
    // ":id" becomes a parameter named "id"; ":" alone is refused.
    const bool is_param = !text.empty() && text.front() == ':';
    if (is_param) text.remove_prefix(1);
    if (is_param && text.empty()) helpers::Fatal("router: unnamed parameter in " + route.path);
    route.segments.push_back(Segment{std::string(text), is_param});
  }
  // Two routes of one method that match the same paths are a programming
  // error that would otherwise hide one of them.
  for (const Route& other : impl.routes) {
    if (other.method != route.method || other.segments.size() != route.segments.size()) continue;
    // Parameter names don't count: "/u/:id" and "/u/:name" conflict, while "/u/:id" and "/u/me"
    // can both exist.
    const bool same_shape = std::equal(other.segments.begin(), other.segments.end(), route.segments.begin(),
                                       [](const Segment& a, const Segment& b) {
                                         return a.is_param == b.is_param && (a.is_param || a.text == b.text);
                                       });
    if (same_shape) {
      helpers::Fatal("router: " + route.method + " " + route.path + " conflicts with " + other.path);
    }
  }
  impl.routes.push_back(std::move(route));
  return *this;
}

void Router::Use(Guard guard) { impl_->guards.push_back(std::move(guard)); }

void Router::SetAnswerHeaders(Headers headers) { impl_->answer_headers = std::move(headers); }

void Router::AddAnswerHeaders(Response& res) const {
  // Replaces a header of the same name that a handler has set, which is why this step comes last.
  for (const auto& [name, value] : impl_->answer_headers) res.SetHeader(name, value);
  const bool keepable = (res.status >= 200 && res.status < 300) || res.status == 304;
  if (keepable) return;
  const std::optional<std::string_view> cache_control = res.Header("Cache-Control");
  // A Cache-Control that lacks kNoStore is replaced whole, not extended. This covers redirects and
  // errors alike.
  if (!cache_control || cache_control->find(kNoStore) == std::string_view::npos) {
    res.SetHeader("Cache-Control", std::string(kNoStore));
  }
}

Router::Admission Router::Admit(Request& req, Response& res, std::optional<std::uint64_t> body_length) const {
  try {
    return impl_->Admit(req, res, body_length);
  } catch (...) {
    // Also catches what a router-wide guard, a group's finisher or the not-found handler throws
    // while admitting.
    Failed(req, res, std::current_exception());
    return Admission{};
  }
}

void Router::Run(const Admission& admission, Request& req, Response& res) const {
  try {
    // Holds only for an admission whose "answered" is false, where Admit has set the route.
    const Route& route = *static_cast<const Route*>(admission.route);
    route.handler(req, res);
    // There is no answer yet, so the finishers wait for the run that produces one.
    if (res.offload) return;
    Finish(impl_->groups[route.group], req, res);
  } catch (...) {
    // If the handler throws, the finishers don't run on the 500; if a finisher throws, the ones
    // after it are skipped.
    Failed(req, res, std::current_exception());
  }
}

void Router::Serve(Request& req, Response& res) const {
  // The body is already here in full, so its exact size can be checked against the group's limit.
  const Admission admission = Admit(req, res, req.body.size());
  if (!admission.answered) Run(admission, req, res);
  AddAnswerHeaders(res);
}

void Router::AnswerTooLarge(Response& res, std::uint64_t limit) {
  // 2097152 reads "2 MiB"; 1500000, not a whole number of MiB, reads "1500000 bytes".
  std::string size = limit >= (1u << 20) && limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                                    : std::to_string(limit) + " bytes";
  res.Send(413, std::string(kPlainText),
           helpers::Body::Owned("413 request body too large: this address takes at most " + size));
}

Router::Admission Router::Impl::Admit(Request& req, Response& res,
                                      std::optional<std::uint64_t> body_length) const {
  Admission refused;
  if (req.path.empty() || req.path.front() != '/') {
    notFound(res);
    return refused;
  }
  const bool head = req.method == "HEAD";
  res.omit_body = head;
  // HEAD is looked up as GET and so reaches the GET route, while req.method still says "HEAD" to
  // guards and handlers.
  const std::string_view method = head ? std::string_view("GET") : std::string_view(req.method);
  const std::vector<std::string_view> segments = splitPath(req.path);
  const Route* route = Find(method, segments);
  if (route == nullptr) {
    if (auto target = SlashRedirect(method, req.path)) {
      if (!req.query.empty()) *target += "?" + req.query;
      // 307 makes the client repeat the method and body; after a 301 it may switch to GET, which
      // changes nothing for a GET.
      res.status = method == "GET" ? 301 : 307;
      res.SetHeader("Location", std::move(*target));
      return refused;
    }
    if (not_found) {
      not_found(req, res);
    } else {
      notFound(res);
    }
    return refused;
  }

  // Needed when a request is admitted again: emplace below doesn't overwrite, so old values would
  // stay.
  req.params.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!route->segments[i].is_param) continue;
    // Decoded only after the split, so "a%2Fb" remains one segment and arrives as "a/b".
    auto value = PercentDecode(segments[i]);
    if (!value.ok()) {
      notFound(res);
      return refused;
    }
    req.params.emplace(route->segments[i].text, std::move(value.value));
  }

  // Router-wide guards come first, then the size check, then the group's guards. A guard that
  // returns false has to leave its answer in the response, since nothing is filled in here.
  for (const Guard& guard : guards) {
    if (!guard(req, res)) return refused;
  }
  const GroupInfo& group = groups[route->group];
  // Without a known length the check is skipped; the admission carries the limit so that the
  // caller can apply it while reading.
  if (body_length && *body_length > group.body_limit) {
    AnswerTooLarge(res, group.body_limit);
    return refused;
  }
  bool admitted = true;
  for (const Guard& guard : group.guards) {
    if (!guard(req, res)) {
      admitted = false;
      break;
    }
  }
  if (!admitted) {
    // A refusal by a group's guard still passes through the group's finishers, unlike one by a
    // router-wide guard or the size check.
    Finish(group, req, res);
    return refused;
  }
  return Admission{
      .answered = false, .body_limit = group.body_limit, .guarded = !group.guards.empty(), .route = route};
}

// The handler runs within Admit, before any guard and without finishers. An empty one brings back
// the plain-text 404.
void Router::SetNotFound(Handler handler) { impl_->not_found = std::move(handler); }

}  // namespace http
