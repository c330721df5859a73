/*
 * Loads a certificate chain and key into an immutable CertifiedKey and swaps it in while others
 * may still hold the one before. Reload reads the files, FromPem builds and checks the pair, and
 * only then is the shared pointer replaced. The thread started by Watch compares file stamps and a
 * SIGHUP counter and calls Reload when either has moved. Two mutexes split the state: mu_ guards
 * the current and challenge pairs, watch_mu_ the stop flag and the start of the thread.
 */
#include "http/transport/certificates.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include "helpers/base/calendar_time.h"
#include "helpers/base/files.h"
#include "helpers/base/log.h"

namespace http {

namespace {

// Bumped by SIGHUP; each watcher reloads when it has moved on.
std::atomic<unsigned> g_hangups{0};

// Runs inside a signal handler, where taking a lock or logging could deadlock, so it only adds to
// an atomic. A counter, unlike a flag that one reader clears, lets several watchers each notice
// the same signal.
void onHangup(int) { g_hangups.fetch_add(1, std::memory_order_relaxed); }

void catchHangups() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = onHangup;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR in unrelated threads.
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
  });
}

// The oldest error on OpenSSL's queue of this thread, and an empty queue.
std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  // Errors left on the thread's queue could be taken for the result of a later OpenSSL call.
  ERR_clear_error();
  if (code == 0) return "no details";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// timegm reads the fields as UTC, where mktime would apply the local zone. A missing or unreadable
// time gives 0.
std::int64_t secondsSinceEpoch(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

// These free functions accept null, so a pair that FromPem gave up on halfway is released here as
// well.
CertifiedKey::~CertifiedKey() {
  X509_free(leaf_);
  sk_X509_pop_free(chain_, X509_free);
  EVP_PKEY_free(key_);
}

helpers::Result<std::shared_ptr<const CertifiedKey>> CertifiedKey::FromPem(const std::string& chain_pem,
                                                                           const std::string& key_pem) {
  // The constructor is private, so make_shared can't reach it. Owning the object from the start
  // lets each early return free what was loaded so far.
  std::shared_ptr<CertifiedKey> pair(new CertifiedKey());
  pair->chain_ = sk_X509_new_null();
  if (pair->chain_ == nullptr) return helpers::Error::Msg("out of memory");
  {
    // The BIO reads the string's own memory without copying it, so it must be freed while
    // chain_pem is still alive.
    BIO* bio = BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size()));
    if (bio == nullptr) return helpers::Error::Msg("out of memory");
    pair->leaf_ = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr);
    // The condition only skips the loop when there is no leaf; the loop itself ends at the break,
    // once no further certificate can be read.
    while (pair->leaf_ != nullptr) {
      X509* next = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (next == nullptr) break;
      // The stack owns the certificate from here on, and the destructor frees it together with the
      // stack.
      sk_X509_push(pair->chain_, next);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the chain reads as an error
  }
  if (pair->leaf_ == nullptr) return helpers::Error::Msg("certificate chain: no certificate in it");
  {
    BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    if (bio == nullptr) return helpers::Error::Msg("out of memory");
    pair->key_ = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  if (pair->key_ == nullptr) return helpers::Error::Msg("private key: none found (" + openSslReason() + ")");
  if (X509_check_private_key(pair->leaf_, pair->key_) != 1) {
    ERR_clear_error();
    return helpers::Error::Msg(
        "the private key does not belong to the certificate chain's first certificate");
  }
  pair->not_after_ = secondsSinceEpoch(X509_get0_notAfter(pair->leaf_));
  return std::shared_ptr<const CertifiedKey>(std::move(pair));
}

// The final 1 lets this pair replace one already set on `ssl`; with 0 the call would fail then.
// OpenSSL takes its own references, so `ssl` doesn't depend on this object staying alive.
bool CertifiedKey::Present(SSL* ssl) const { return SSL_use_cert_and_key(ssl, leaf_, key_, chain_, 1) == 1; }

Certificates::Certificates(std::string chain_file, std::string key_file)
    : chain_file_(std::move(chain_file)), key_file_(std::move(key_file)) {}

Certificates::~Certificates() {
  {
    std::lock_guard lock(watch_mu_);
    stopping_ = true;
  }
  // The flag was set under watch_mu_, so the watcher can't miss this wake-up between its check and
  // its wait. The lock must be released before the join, because the watcher needs it to leave its
  // wait.
  watch_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

helpers::Error Certificates::Reload() {
  helpers::Result<std::string> chain = helpers::ReadWholeFile(chain_file_);
  if (!chain.ok()) return helpers::Error::Msg("tls: can't load certificate chain: " + chain.err.message());
  helpers::Result<std::string> key = helpers::ReadWholeFile(key_file_);
  if (!key.ok()) return helpers::Error::Msg("tls: can't load private key: " + key.err.message());
  auto pair = CertifiedKey::FromPem(chain.value, key.value);
  if (!pair.ok()) {
    return helpers::Error::Msg("tls: can't use " + chain_file_ + " and " + key_file_ + ": " +
                               pair.err.message());
  }
  // Locked only after reading and parsing, so callers of Current never wait for the disk, and
  // every failure has returned before current_ is touched.
  std::lock_guard lock(mu_);
  current_ = std::move(pair.value);
  return {};
}

// Returns a shared pointer of the caller's own, so the pair outlives a Reload that replaces it
// meanwhile.
std::shared_ptr<const CertifiedKey> Certificates::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void Certificates::SetChallenge(const std::string& host, std::shared_ptr<const CertifiedKey> pair) {
  std::lock_guard lock(mu_);
  challenges_[host] = std::move(pair);
}

void Certificates::ClearChallenge(const std::string& host) {
  std::lock_guard lock(mu_);
  challenges_.erase(host);
}

std::shared_ptr<const CertifiedKey> Certificates::Challenge(const std::string& host) const {
  std::lock_guard lock(mu_);
  const auto found = challenges_.find(host);
  return found == challenges_.end() ? nullptr : found->second;
}

Certificates::Stamps Certificates::stampFiles() const {
  const auto stampOf = [](const std::string& path) {
    Stamp s;
    struct stat st {};
    // A file that can't be examined keeps the default size of -1, so its vanishing and its return
    // both count as changes, and an empty file (size 0) still differs from a missing one.
    if (::stat(path.c_str(), &st) != 0) return s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
  };
  return {stampOf(chain_file_), stampOf(key_file_)};
}

void Certificates::Watch(std::chrono::milliseconds every) {
  // Done before the thread starts, since an uncaught SIGHUP would by default end the process.
  catchHangups();
  std::lock_guard lock(watch_mu_);
  // A second call changes nothing: the first thread and its interval stay.
  if (watcher_.joinable()) return;
  watcher_ = std::thread([this, every] { watchLoop(every); });
}

void Certificates::watchLoop(std::chrono::milliseconds every) {
  constexpr auto kTick = std::chrono::milliseconds(100);  // how soon a SIGHUP is seen
  // The baseline is what is on disk when the thread starts; nothing is loaded until something
  // differs from it.
  Stamps seen = stampFiles();
  unsigned hangups = g_hangups.load(std::memory_order_relaxed);
  auto next_look = std::chrono::steady_clock::now() + every;
  std::unique_lock lock(watch_mu_);
  // Returns false on a timeout and true once stopping_ is set. With the default 250 ms it wakes
  // about every 100 ms, so the files are looked at on roughly the third wake, near 300 ms.
  while (!watch_cv_.wait_for(lock, std::min<std::chrono::milliseconds>(kTick, every),
                             [this] { return stopping_; })) {
    const unsigned now_hangups = g_hangups.load(std::memory_order_relaxed);
    const bool look = std::chrono::steady_clock::now() >= next_look;
    if (!look && now_hangups == hangups) continue;
    if (look) next_look = std::chrono::steady_clock::now() + every;
    // Taken before Reload reads the files, so a write during the reload shows up as a change at
    // the next look.
    const Stamps now = stampFiles();
    if (now == seen && now_hangups == hangups) continue;
    // A writer that replaces one file and then the other makes two
    // changes; the first may pair a new certificate with the old key,
    // which is refused, and the second then loads.
    seen = now;
    // Both marks are moved before the outcome is known, so a refused pair is tried once, not on
    // every tick.
    hangups = now_hangups;
    // Reload can be slow and needs only mu_; holding watch_mu_ through it would keep the
    // destructor from setting stopping_.
    lock.unlock();
    if (helpers::Error e = Reload()) {
      helpers::LogError(e.message() + "; the certificate in use stays");
    } else {
      const std::shared_ptr<const CertifiedKey> pair = Current();
      helpers::LogInfo("tls: serving the certificate from " + chain_file_ + ", valid until " +
                       helpers::FormatUtcForLog(pair->NotAfter()));
    }
    lock.lock();
  }
}

}  // namespace http
