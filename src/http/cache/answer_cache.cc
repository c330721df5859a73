#include "http/cache/answer_cache.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include <malloc.h>

#include "helpers/base/ascii.h"
#include "helpers/base/sealed_body.h"
#include "helpers/base/work_pool.h"
#include "http/message/form.h"
#include "http/message/htmx.h"

namespace http {

namespace {

// From this size on, a kept body is worth a file of its own; below it one
// write of head and body together is cheaper.
constexpr std::size_t kFileBackedSize = 64 * 1024;
// After a build of this many bytes, freed memory goes back to the system.
constexpr std::size_t kTrimAfter = 1 << 20;

// One build of one key; waiting requests share its result.
struct Flight {
  bool done = false;
  std::shared_ptr<const PreparedAnswer> answer;  // null when the build failed
};

struct Entry {
  std::uint64_t generation = 0;
  std::shared_ptr<const PreparedAnswer> answer;
  std::size_t bytes = 0;
  std::list<std::string>::iterator lru;  // valid while `answer` is set
  std::shared_ptr<Flight> flight;        // the build under way, if any
  std::uint64_t flight_generation = 0;
};

bool Keepable(const PreparedAnswer& answer) {
  if (answer.status != 200) return false;
  for (const auto& [name, value] : answer.headers) {
    if (helpers::EqualFoldAscii(name, "Set-Cookie")) return false;
  }
  return true;
}

}  // namespace

struct AnswerCache::Impl {
  Settings settings;
  mutable std::mutex mu;
  std::condition_variable built;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> lru;  // most recent first
  std::size_t bytes = 0;
  std::uint64_t builds = 0;
  std::uint64_t hits = 0;
  std::uint64_t offloads = 0;
  std::uint64_t coded_later = 0;
  // Makes the coded forms of large answers; made at the first such answer.
  std::unique_ptr<helpers::WorkPool> coder;

  void Forget(Entry& e) {
    if (!e.answer) return;
    lru.erase(e.lru);
    bytes -= e.bytes;
    e.answer.reset();
    e.bytes = 0;
  }

  void EvictOverBound() {
    while (bytes > settings.max_bytes && !lru.empty()) {
      auto it = entries.find(lru.back());
      Forget(it->second);
      if (!it->second.flight) entries.erase(it);
    }
  }

  // Large bodies that will be sent many times move into sealed files,
  // which a plain socket is given without a copy through the process.
  static void Seal(PreparedAnswer& answer) {
    if (answer.status != 200) return;
    for (PreparedAnswer::Form& form : answer.forms) {
      if (form.body.file() >= 0 || form.body.size() < kFileBackedSize) continue;
      if (helpers::Result<helpers::Body> sealed = helpers::SealedCopy(form.body); sealed.ok())
        form.body = sealed.value;
    }
  }

  bool CodeLater(const PreparedAnswer& answer) const {
    return settings.code_later_from > 0 && answer.text && Keepable(answer) &&
           answer.forms.front().body.size() >= settings.code_later_from;
  }

  std::shared_ptr<const PreparedAnswer> Build(const Handler& inner, Request& req) {
    std::size_t built_bytes = 0;
    std::shared_ptr<const PreparedAnswer> kept;
    {
      Response res;
      inner(req, res);
      built_bytes = res.body.size();
      PreparedAnswer answer = PrepareUncoded(std::move(res));
      if (!CodeLater(answer)) AddCodings(answer, settings.prepare);
      Seal(answer);
      kept = std::make_shared<const PreparedAnswer>(std::move(answer));
    }
    // What the build held on the way (the rendered text, its copies) is
    // free now; a large build would leave it with the allocator for good.
    if (built_bytes >= kTrimAfter) malloc_trim(0);
    return kept;
  }

  // Makes the coded forms of the kept `answer` of `key`, and puts the
  // whole answer in its place unless a newer one came meanwhile.
  void CodeKept(const std::string& key, const std::shared_ptr<const PreparedAnswer>& answer,
                std::uint64_t generation) {
    auto coded = std::make_shared<PreparedAnswer>(*answer);  // headers copied, bodies shared
    AddCodings(*coded, settings.prepare);
    Seal(*coded);
    {
      std::lock_guard guard(mu);
      auto it = entries.find(key);
      if (it != entries.end() && it->second.answer == answer && it->second.generation == generation) {
        Entry& e = it->second;
        const std::size_t size = coded->Bytes() + key.size();
        bytes = bytes - e.bytes + size;
        e.bytes = size;
        e.answer = std::move(coded);
        ++coded_later;
        EvictOverBound();
      }
    }
    malloc_trim(0);
  }

  // The answer, or null when `req` may not wait and the answer isn't ready.
  std::shared_ptr<const PreparedAnswer> Lookup(const Handler& inner, const KeyPart& key_part, Request& req) {
    const std::uint64_t generation = settings.generation();
    // Every spelling of a path shares its one entry.
    std::string key = CanonicalPath(req.path);
    key += WantsFragment(req) ? "\nhx" : "\nfull";
    if (key_part) key += "\n" + key_part(req);
    if (settings.key_on_query) {
      key += '\n';
      key += req.query;
    }

    std::unique_lock lock(mu);
    std::shared_ptr<Flight> flight;
    while (true) {
      Entry& e = entries[key];
      if (e.answer && e.generation == generation) {
        lru.splice(lru.begin(), lru, e.lru);
        ++hits;
        return e.answer;
      }
      if (!req.may_wait) {
        if (!e.answer && !e.flight) entries.erase(key);
        ++offloads;
        return nullptr;
      }
      if (!e.flight || e.flight_generation != generation) {
        flight = std::make_shared<Flight>();
        e.flight = flight;
        e.flight_generation = generation;
        ++builds;
        break;
      }
      std::shared_ptr<Flight> theirs = e.flight;
      built.wait(lock, [&] { return theirs->done; });
      if (theirs->answer) return theirs->answer;
      // Their build failed: try again (maybe building ourselves).
    }
    lock.unlock();

    std::shared_ptr<const PreparedAnswer> answer;
    try {
      answer = Build(inner, req);
    } catch (...) {
      Land(key, flight, nullptr, generation);
      throw;
    }
    Land(key, flight, answer, generation);
    return answer;
  }

  // Ends a build: keeps its answer when it may be kept, wakes the waiters.
  void Land(const std::string& key, const std::shared_ptr<Flight>& flight,
            const std::shared_ptr<const PreparedAnswer>& answer, std::uint64_t generation) {
    std::lock_guard guard(mu);
    flight->done = true;
    flight->answer = answer;
    auto it = entries.find(key);
    if (it != entries.end()) {
      Entry& e = it->second;
      if (e.flight == flight) e.flight.reset();
      const std::size_t size = answer ? answer->Bytes() + key.size() : 0;
      // An older build must not replace a newer answer.
      const bool newer = !e.answer || e.generation <= generation;
      if (answer && Keepable(*answer) && size <= settings.max_bytes && newer) {
        Forget(e);
        e.answer = answer;
        e.generation = generation;
        e.bytes = size;
        lru.push_front(key);
        e.lru = lru.begin();
        bytes += size;
        EvictOverBound();
        if (CodeLater(*answer)) {
          if (!coder) coder = std::make_unique<helpers::WorkPool>(1, "answer coding");
          coder->Submit([this, key, answer, generation] { CodeKept(key, answer, generation); });
        }
      } else if (!e.answer && !e.flight) {
        entries.erase(it);
      }
    }
    built.notify_all();
  }
};

AnswerCache::AnswerCache(Settings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

AnswerCache::~AnswerCache() = default;

Handler AnswerCache::Wrap(Handler inner, KeyPart key_part) {
  return [this, inner = std::move(inner), key_part = std::move(key_part)](Request& req, Response& res) {
    if (!impl_->settings.enabled) {
      Response built;
      inner(req, built);
      // A handler that would wait here runs again where it may.
      if (built.offload) {
        res.offload = true;
        return;
      }
      Deliver(req, PrepareFor(req, std::move(built), impl_->settings.prepare), res);
      return;
    }
    std::shared_ptr<const PreparedAnswer> answer = impl_->Lookup(inner, key_part, req);
    if (!answer) {
      res.offload = true;
      return;
    }
    Deliver(req, *answer, res);
  };
}

AnswerCache::Stats AnswerCache::stats() const {
  std::lock_guard guard(impl_->mu);
  Stats s;
  s.bytes = impl_->bytes;
  s.builds = impl_->builds;
  s.hits = impl_->hits;
  s.offloads = impl_->offloads;
  s.coded_later = impl_->coded_later;
  for (const auto& [key, e] : impl_->entries) s.entries += e.answer ? 1 : 0;
  return s;
}

}  // namespace http
