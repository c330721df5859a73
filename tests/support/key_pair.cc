/*
 * Runs the openssl tool as a child process that writes a certificate and key into its own work
 * directory, then reads both files back as text. One RSA pair is shared by the whole program,
 * while named pairs are made afresh with a P-256 key.
 */
#include "support/key_pair.h"

#include <chrono>
#include <stdexcept>

#include "support/server_process.h"

namespace testing_support {

const KeyPair& LocalhostKeyPair() {
  // Concurrent first callers wait for one run of openssl. If it throws, the static stays unset and
  // the next call tries again.
  static const KeyPair pair = [] {
    ServerProcess openssl;
    openssl.Start(
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "chain.pem", "-days",
         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
        {}, FindOnPath("openssl"));
    // Both files are complete only once openssl has ended, so this wait must come before the
    // reads.
    if (openssl.WaitExit(std::chrono::seconds(60)) != 0) {
      throw std::runtime_error("openssl could not make a certificate: " + openssl.Stderr());
    }
    return KeyPair{openssl.work().Read("chain.pem"), openssl.work().Read("key.pem")};
  }();
  return pair;
}

KeyPair NamedKeyPair(const std::string& common_name) {
  ServerProcess openssl;
  // The name is pasted into the subject, where a slash starts another field, so it must not
  // contain one.
  openssl.Start({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 "key.pem", "-out", "chain.pem", "-days", "2", "-subj", "/CN=" + common_name, "-addext",
                 "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                {}, FindOnPath("openssl"));
  if (openssl.WaitExit(std::chrono::seconds(60)) != 0) {
    throw std::runtime_error("openssl could not make a certificate: " + openssl.Stderr());
  }
  return KeyPair{openssl.work().Read("chain.pem"), openssl.work().Read("key.pem")};
}

void WriteLocalhostKeyPair(const TempDir& dir, const std::string& chain_name, const std::string& key_name) {
  dir.Write(chain_name, LocalhostKeyPair().chain);
  dir.Write(key_name, LocalhostKeyPair().key);
}

}  // namespace testing_support
