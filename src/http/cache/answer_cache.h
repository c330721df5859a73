// AnswerCache: finished answers of GET routes, kept in memory and served
// like static files.
//
// Wrap(handler) gives a handler that answers from the cache. The key is
// the request's path and its variant (a fragment for htmx, http/htmx.h,
// or a full page), and the raw query when `key_on_query` is set;
// otherwise the query is not part of it, so only routes whose answer
// depends on nothing else may be wrapped, unless the route gives a
// KeyPart: the one spelling of what its answer depends on in the query
// (such as a page number), which joins the key. An entry is made once per
// generation: the first request of a generation runs the handler and
// prepares the answer (ETag, coded forms), and concurrent requests for the
// same key wait for that one build. Entries of an older generation are
// never served. Only 200 answers without Set-Cookie are kept; every other
// answer is served as built. The cache is bounded in bytes and drops the
// least recently used entries first; an answer larger than the bound is
// served and not kept.
//
// A kept answer of `code_later_from` bytes or more is kept and served
// without its coded forms at first: its readers are answered as soon as it
// is built, and a thread of the cache's own makes the gzip and brotli
// forms afterwards, which then replace it (same generation, same bytes).
// After such a large build the process gives its freed memory back to the
// system (malloc_trim).
//
// Bodies are shared, never copied: every request served from an entry
// reads the same bytes. Large ones are kept in sealed in-memory files
// (helpers/base/sealed_body.h), which the transport can send directly. A disabled cache prepares every answer afresh,
// with the same bytes, status and headers.
//
// A request that may not wait (Request::may_wait false: an event loop's)
// is answered only from a current entry; when its answer would have to be
// built, or the build under way waited for, the wrapped handler answers
// Response::offload, and the build happens when the transport calls it
// again off the loop. A disabled cache builds where it is called.
//
// Safe to use from many threads at once. The handler's exceptions pass
// through (nothing is kept); waiting requests then build for themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "http/cache/prepared_answer.h"
#include "http/message/router.h"

namespace http {

class AnswerCache {
 public:
  struct Settings {
    std::size_t max_bytes = 32u << 20;
    // Answers made under one value stay valid until it changes. Must be
    // cheap and thread-safe; read before every lookup.
    std::function<std::uint64_t()> generation = [] { return std::uint64_t{0}; };
    bool enabled = true;
    bool key_on_query = false;
    PrepareOptions prepare;
    std::size_t code_later_from = 0;  // 0: always code at once
  };

  struct Stats {
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::uint64_t builds = 0;  // handler runs
    std::uint64_t hits = 0;
    std::uint64_t offloads = 0;     // requests sent off the loop to wait or build
    std::uint64_t coded_later = 0;  // kept answers that got their coded forms afterwards
  };

  explicit AnswerCache(Settings settings);
  ~AnswerCache();
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  // What of a request, beside its path and variant, tells its answers
  // apart; requests that give the same text share one entry. Must be
  // cheap, thread-safe, and depend only on the request.
  using KeyPart = std::function<std::string(const Request&)>;

  // The cache must outlive the handler it returns.
  Handler Wrap(Handler inner, KeyPart key_part = nullptr);

  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
