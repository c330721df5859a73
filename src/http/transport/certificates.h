// Certificates: the key pair that new TLS handshakes present, which can be
// replaced while the server runs, and the answers to tls-alpn-01 checks.
//
// The pair comes from the chain and key files (PEM). Reload reads them
// afresh: a pair that loads and whose key belongs to its certificate takes
// over for every handshake from then on; one that doesn't is refused with
// its error and the pair before it stays. Handshakes already made keep the
// pair they were made with, so open connections carry on.
//
// Watch starts a thread that reloads when either file changes on disk
// (inode, size or modification time, looked at every `every`) or within a
// tenth of a second of the process getting SIGHUP, with a line on standard output for each pair taken
// and on standard error for each refused. The thread ends with the object.
//
// A challenge pair answers, for one host name, the handshakes that offer
// only the "acme-tls/1" protocol; SetChallenge and ClearChallenge are
// called by whoever answers the check.
//
// Thread-safe: every member may be called from any thread; handshakes read
// the pairs under a short lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "helpers/base/error.h"

namespace http {

// A certificate with the chain above it and its private key, as OpenSSL
// holds them. Immutable once made; shared by the handshakes that use it.
class CertifiedKey {
 public:
  ~CertifiedKey();
  CertifiedKey(const CertifiedKey&) = delete;
  CertifiedKey& operator=(const CertifiedKey&) = delete;

  // From PEM texts: the certificate first, then its chain. Errors: no
  // certificate, no key, or a key of another certificate.
  static helpers::Result<std::shared_ptr<const CertifiedKey>> FromPem(const std::string& chain_pem,
                                                                      const std::string& key_pem);

  // Makes it the certificate and key of `ssl`'s handshake.
  bool Present(SSL* ssl) const;
  // The certificate's end of validity, seconds since the epoch.
  std::int64_t NotAfter() const { return not_after_; }

 private:
  CertifiedKey() = default;
  X509* leaf_ = nullptr;
  STACK_OF(X509) * chain_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::int64_t not_after_ = 0;
};

class Certificates {
 public:
  // Nothing loaded yet: handshakes fail until Reload or Install succeeds
  // (challenge handshakes still work).
  Certificates(std::string chain_file, std::string key_file);
  ~Certificates();
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  const std::string& chain_file() const { return chain_file_; }
  const std::string& key_file() const { return key_file_; }

  // Loads the files; on success the pair serves from now on. On failure
  // the current pair (if any) stays and the error says why.
  helpers::Error Reload();

  // The pair that new handshakes get, or null before the first load.
  std::shared_ptr<const CertifiedKey> Current() const;

  // Reloads on change of the files or on SIGHUP, from a thread of its own.
  void Watch(std::chrono::milliseconds every = std::chrono::milliseconds(250));

  // The pair for tls-alpn-01 handshakes naming `host` (lower case).
  void SetChallenge(const std::string& host, std::shared_ptr<const CertifiedKey> pair);
  void ClearChallenge(const std::string& host);
  std::shared_ptr<const CertifiedKey> Challenge(const std::string& host) const;

 private:
  // What identifies the two files' current contents.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  using Stamps = std::pair<Stamp, Stamp>;
  Stamps stampFiles() const;
  void watchLoop(std::chrono::milliseconds every);

  const std::string chain_file_;
  const std::string key_file_;

  mutable std::mutex mu_;
  std::shared_ptr<const CertifiedKey> current_;
  std::map<std::string, std::shared_ptr<const CertifiedKey>> challenges_;

  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace http
