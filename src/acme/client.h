// Client: one certificate order with an ACME certificate authority (RFC
// 8555), from the directory to the issued chain, over libcurl.
//
// Obtain looks up the directory, finds or opens the account of the account
// key (agreeing to the terms, with the contact e-mail when there is one),
// places an order for the names, answers each authorisation's check of the
// chosen kind through the hooks, finalises the order with a request made
// with a fresh key, and downloads the chain. Every signed request carries
// a fresh nonce; one refused as a bad nonce is sent again with the nonce
// that came with the refusal (a few times). Every step is a line for `log`.
//
// Errors name the step and carry the authority's own problem text: an
// unreachable directory, a refused account or order, a failed check, a
// timeout while waiting for the authority. A failed Obtain has changed
// nothing on disk; what it returns is only handed out when it is whole.
//
// One Obtain at a time per Client (it is not thread-safe); the hooks are
// called on the thread that runs it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "acme/account_key.h"
#include "acme/certificate_request.h"
#include "helpers/base/error.h"

namespace acme {

enum class ChallengeKind { kTlsAlpn01, kHttp01 };

// What shows the authority that we hold the names while an order runs.
struct ChallengeHooks {
  // tls-alpn-01: present `pair` to "acme-tls/1" handshakes for `name`.
  std::function<helpers::Error(const std::string& name, const PemPair& pair)> show_certificate;
  // http-01: answer /.well-known/acme-challenge/`token` with the text.
  std::function<void(const std::string& token, const std::string& key_authorization)> show_token;
  // The check of `name` (with its token) is over.
  std::function<void(const std::string& name, const std::string& token)> withdraw;
};

struct ClientSettings {
  std::string directory;               // the directory's URL
  std::string ca_bundle;               // PEM file the directory's HTTPS chains to; "": the system's
  std::string email;                   // the account's contact; "": none
  std::chrono::seconds patience{120};  // the longest wait for the authority in one order
  std::function<void(const std::string&)> log;
};

class Client {
 public:
  Client(ClientSettings settings, const AccountKey& key);

  helpers::Result<PemPair> Obtain(const std::vector<std::string>& names, ChallengeKind kind,
                                  const ChallengeHooks& hooks);

  // How many requests were sent again after a bad nonce (for tests).
  int nonce_retries() const { return nonce_retries_; }

 private:
  struct Reply;
  helpers::Result<Reply> send(const std::string& method, const std::string& url, const std::string& body,
                              const std::string& accept);
  helpers::Result<Reply> post(const std::string& url, const std::string& payload,
                              const std::string& accept = "");
  helpers::Error directory();
  helpers::Error account();
  helpers::Error authorize(const std::string& url, ChallengeKind kind, const ChallengeHooks& hooks);
  helpers::Result<std::string> pollUntil(const std::string& url, const std::vector<std::string>& waiting);
  void note(const std::string& line) const;

  const ClientSettings settings_;
  const AccountKey& key_;
  std::string new_nonce_, new_account_, new_order_;
  std::string nonce_;
  std::string account_url_;
  std::chrono::steady_clock::time_point deadline_;
  int nonce_retries_ = 0;
};

}  // namespace acme
