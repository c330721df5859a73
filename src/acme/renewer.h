// Renewer: keeps the site's certificate files current from an ACME
// certificate authority, in the background.
//
// The certificate in the chain file is renewed once two thirds of its
// lifetime have passed (at once when the files hold none, or one that
// can't be read or has expired). A renewal runs a whole order (Client);
// only a certificate that came back whole, for our key and our names, is
// written: the key file (mode 0600) and then the chain file, each replaced
// at once (temporary file and rename), after which `installed` is called
// to serve it. A failed attempt leaves the files alone and is tried again
// after a pause that doubles from `first_retry` up to `longest_retry`.
// Every step is a line for the settings' log.
//
// When an attempt fails and the files hold no certificate of ours that is
// still valid, `nothing_to_serve` is called with the error (the server ends
// there unless it still has something to serve).
//
// The account key lives in its own file (made once, mode 0600). Start runs
// the thread; the destructor stops and joins it (an order in progress
// finishes its current request first). RenewNow runs one attempt on the
// caller's thread; it and the thread never overlap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acme/account_key.h"
#include "acme/client.h"
#include "helpers/base/error.h"

namespace acme {

struct RenewerSettings {
  ClientSettings client;
  std::vector<std::string> names;  // the first is the certificate's subject
  ChallengeKind kind = ChallengeKind::kTlsAlpn01;
  std::string chain_file;
  std::string key_file;
  std::string account_key_file;
  std::chrono::seconds first_retry{60};
  std::chrono::seconds longest_retry{std::chrono::hours(6)};
};

class Renewer {
 public:
  Renewer(RenewerSettings settings, ChallengeHooks hooks, std::function<helpers::Error()> installed,
          std::function<void(const helpers::Error&)> nothing_to_serve);
  ~Renewer();
  Renewer(const Renewer&) = delete;
  Renewer& operator=(const Renewer&) = delete;

  // When the files' certificate is due for renewal (seconds since the
  // epoch); 0 when they hold nothing that can be served.
  std::int64_t DueAt() const;

  void Start();
  helpers::Error RenewNow();

 private:
  void loop();
  helpers::Error attempt();
  void log(const std::string& line) const;

  const RenewerSettings settings_;
  const ChallengeHooks hooks_;
  const std::function<helpers::Error()> installed_;
  const std::function<void(const helpers::Error&)> nothing_to_serve_;

  std::mutex attempt_mu_;  // one attempt at a time
  std::unique_ptr<AccountKey> account_key_;
  std::unique_ptr<Client> client_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace acme
