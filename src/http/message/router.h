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
// the same name; and every answer that is neither a success (2xx) nor 304
// (a refusal, an error, a redirect) is kNoStore, whatever its handler said,
// unless its Cache-Control already forbids storing it.
//
// A transport that reads the body only once it knows it is wanted calls
// Admit on the request's head (method, target, headers), then, unless
// Admit answered, reads at most the admitted number of body bytes and calls
// Run; and it gives every answer it sends, its own refusals included, to
// AddAnswerHeaders. Serve does all three for a request that arrived whole.
//
// Build the table on one thread before serving; Serve is then safe from
// many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message/message.h"

namespace http {

// The Cache-Control of answers that no cache may keep.
inline constexpr std::string_view kNoStore = "no-store";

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
  // Puts them on `res`.
  void AddAnswerHeaders(Response& res) const;

  // What Admit decided about a request before its body.
  struct Admission {
    bool answered = true;         // `res` holds the final answer; don't Run
    std::size_t body_limit = 0;   // otherwise: the most body bytes the route takes
    bool guarded = false;         // the route's guards let it through (a live session)
    const void* route = nullptr;  // for Run
  };

  // Finds the route of `req` (whose body has not arrived), fills its
  // parameters, runs the router's guards, refuses a `body_length` over the
  // route's limit with 413, and runs the group's guards (and its
  // finishers, when one refuses). Guards see the headers only.
  Admission Admit(Request& req, Response& res, std::optional<std::uint64_t> body_length) const;
  // Runs the handler of an admitted request, its body now in `req.body`,
  // then the group's finishers. A handler that asks to be offloaded
  // (Response::offload) gets no finishers: the transport calls Run again.
  void Run(const Admission& admission, Request& req, Response& res) const;

  // Admit, Run and AddAnswerHeaders for a request that arrived whole.
  void Serve(Request& req, Response& res) const;

  // The answer to a body over the route's limit of `limit` bytes, which it names.
  static void AnswerTooLarge(Response& res, std::uint64_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
