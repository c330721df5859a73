/*
 * Keeps the certificate files current from a background thread: loop asks DueAt, which judges the
 * files afresh each time, then either sleeps or runs attempt, which orders a certificate and
 * replaces the files. The due time is kept nowhere else, so a new certificate on disk is what
 * moves it. mu_ guards stopping_ and the thread's start and is released during an attempt;
 * attempt_mu_ keeps RenewNow and the thread apart.
 */
#include "acme/renewer.h"

#include <ctime>

#include "acme/certificate_request.h"
#include "helpers/base/calendar_time.h"
#include "helpers/base/files.h"

namespace acme {

namespace {

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

Renewer::Renewer(RenewerSettings settings, ChallengeHooks hooks, std::function<helpers::Error()> installed,
                 std::function<void(const helpers::Error&)> nothing_to_serve)
    : settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      installed_(std::move(installed)),
      nothing_to_serve_(std::move(nothing_to_serve)) {}

// stopping_ is set under mu_ so that the loop can't miss the wake-up between its test and its
// sleep. mu_ is released before the join because the loop needs it to end; an attempt under way
// isn't interrupted, so the join waits for it.
Renewer::~Renewer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Renewer::log(const std::string& line) const {
  if (settings_.client.log) settings_.client.log(line);
}

// 0 also covers a key that doesn't fit the chain and a name the certificate lacks. Otherwise a
// certificate valid for 90 days is due 60 days after its start.
std::int64_t Renewer::DueAt() const {
  helpers::Result<std::string> chain = helpers::ReadWholeFile(settings_.chain_file);
  helpers::Result<std::string> key = helpers::ReadWholeFile(settings_.key_file);
  if (!chain.ok() || !key.ok()) return 0;
  if (CheckIssued(chain.value, key.value, settings_.names)) return 0;
  const helpers::Result<Validity> validity = ValidityOf(chain.value);
  if (!validity.ok() || validity.value.not_after <= nowSeconds()) return 0;
  const std::int64_t lifetime = validity.value.not_after - validity.value.not_before;
  return validity.value.not_before + lifetime * 2 / 3;
}

helpers::Error Renewer::attempt() {
  std::lock_guard lock(attempt_mu_);
  // Kept for later attempts: the client holds a reference to the key and remembers its account.
  // After a failed load account_key_ stays null and the next attempt tries again.
  if (!account_key_) {
    auto key = AccountKey::LoadOrCreate(settings_.account_key_file);
    if (!key.ok()) return key.err;
    account_key_ = std::move(key.value);
    client_ = std::make_unique<Client>(settings_.client, *account_key_);
  }
  log("acme: asking " + settings_.client.directory + " for a certificate for " + settings_.names.front());
  auto issued = client_->Obtain(settings_.names, settings_.kind, hooks_);
  if (!issued.ok()) return issued.err;
  if (helpers::Error e = helpers::ReplaceFile(settings_.key_file, issued.value.key, 0600)) {
    return helpers::Error::Msg("acme: can't write the key: " + e.message());
  }
  if (helpers::Error e = helpers::ReplaceFile(settings_.chain_file, issued.value.chain, 0644)) {
    return helpers::Error::Msg("acme: can't write the certificate: " + e.message());
  }
  if (installed_) {
    if (helpers::Error e = installed_()) return e;
  }
  const helpers::Result<Validity> validity = ValidityOf(issued.value.chain);
  log("acme: serving a new certificate for " + settings_.names.front() + ", valid until " +
      helpers::FormatUtcForLog(validity.ok() ? validity.value.not_after : 0));
  return {};
}

helpers::Error Renewer::RenewNow() { return attempt(); }

void Renewer::Start() {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void Renewer::loop() {
  std::chrono::seconds pause = settings_.first_retry;
  std::int64_t told = 0;  // the renewal time last logged
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const std::int64_t due = DueAt();
    if (due > nowSeconds()) {
      if (due != told) {
        log("acme: the certificate for " + settings_.names.front() + " is due for renewal at " +
            helpers::FormatUtcForLog(due));
        told = due;
      }
      const auto when = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(due));
      // Woken now and then so that a clock set forward is noticed.
      const auto next = std::min(when, std::chrono::system_clock::now() + std::chrono::hours(1));
      wake_.wait_until(lock, next, [this] { return stopping_; });
      continue;
    }
    lock.unlock();
    helpers::Error e = attempt();
    lock.lock();
    if (stopping_) break;
    if (!e) {
      pause = settings_.first_retry;
      continue;
    }
    // While the old certificate is still valid DueAt isn't 0, so a failed early renewal doesn't
    // reach the callback.
    if (DueAt() == 0 && nothing_to_serve_) {
      lock.unlock();
      nothing_to_serve_(e);
      lock.lock();
    }
    log("acme: renewal failed: " + e.message() + "; trying again in " + std::to_string(pause.count()) + " s");
    wake_.wait_for(lock, pause, [this] { return stopping_; });
    // With the default settings the pauses run 60, 120, 240 and so on to 15,360 seconds, then stay
    // at 21,600; a success starts again at 60.
    pause = std::min(pause * 2, settings_.longest_retry);
  }
}

}  // namespace acme
