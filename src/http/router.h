// Router: the URL table.
//
// Routes live in groups; a group has a path prefix, a body-size limit and
// guards that run before each of its handlers. Matching is exact and
// case-sensitive, segment by segment; a fixed segment beats a parameter
// (":name") at the same place; a parameter takes one segment and arrives
// percent-decoded. A path that differs from a route only by a trailing
// slash is redirected (301 for GET and HEAD, 307 otherwise). HEAD is
// served by the GET route of the path, with Response::omit_body set.
// Anything else is 404 "404 page not found" as text/plain: no 405. A body
// over the route's limit is answered 413. A group's finishers run, in
// order, on every answer of its routes (guard refusals included), after
// the handler.
//
// Router-wide guards (Use) run ahead of the group's guards for every
// route. A handler or guard that throws is answered 500 with an empty body
// and one line on standard error. Every answer, whatever produced it, then
// gets the router's answer headers (SetAnswerHeaders), which replace any of
// the same name.
//
// Build the table on one thread before serving; Serve is then safe from
// many threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

using Handler = std::function<void(Request&, Response&)>;
// Runs before a group's handlers; returns false once it has answered,
// which stops the chain.
using Guard = std::function<bool(Request&, Response&)>;
// Adjusts a finished answer (headers that depend on the whole of it).
using Finisher = std::function<void(const Request&, Response&)>;

class Router {
 public:
  class Group {
   public:
    // `path` is joined to the group's prefix with one "/".
    Group& Handle(std::string method, std::string_view path, Handler handler);
    // Adds a step that runs on every answer of this group's routes.
    Group& Finally(Finisher finisher);

   private:
    friend class Router;
    Group(Router* router, std::size_t index) : router_(router), index_(index) {}
    Router* router_;
    std::size_t index_;
  };

  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  Group NewGroup(std::string prefix, std::size_t body_limit, std::vector<Guard> guards = {});

  // Answers the requests that match no route (and no trailing-slash
  // redirect) instead of the plain-text 404. It runs without any group's
  // guards; it sees the request's path as received, and no parameters.
  void SetNotFound(Handler handler);

  // Runs `guard` ahead of the group guards of every route, in the order of
  // the calls.
  void Use(Guard guard);

  // Headers that every answer carries.
  void SetAnswerHeaders(Headers headers);

  // Routes one request and fills the response.
  void Serve(Request& req, Response& res) const;

  // The largest body limit of any group (the transport's own limit).
  std::size_t MaxBodyLimit() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
