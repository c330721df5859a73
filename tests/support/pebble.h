// Pebble: the ACME test authority (Debian's `pebble`), run on loopback for
// one test, with `pebble-challtestsrv` as its DNS server so that every name
// resolves to 127.0.0.1.
//
//   testing_support::Pebble pebble({.tls_port = site_port});
//   if (!pebble.Start()) GTEST_SKIP() << pebble.why();
//   ... ACME_DIRECTORY = pebble.directory(), ACME_CA_BUNDLE = pebble.ca_bundle()
//   std::string root = pebble.Root();
//
// Its own HTTPS uses a self-signed certificate made here (ca_bundle()).
// Checks go to 127.0.0.1 at `http_port` (http-01) and `tls_port`
// (tls-alpn-01); validation runs without its random pauses. Both programs
// are killed when the object goes away. Not thread-safe.
#pragma once

#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace testing_support {

struct PebbleOptions {
  int http_port = 0;
  int tls_port = 0;
  int nonce_reject_percent = 0;  // PEBBLE_WFE_NONCEREJECT
  // Accounts need an external binding, which our client never sends: every
  // new account is refused.
  bool refuse_accounts = false;
};

class Pebble {
 public:
  explicit Pebble(PebbleOptions options);

  // Starts both programs and waits until the directory answers. False
  // (with why()) when pebble isn't installed or doesn't come up.
  bool Start();
  const std::string& why() const { return why_; }

  std::string directory() const;  // the directory's URL
  std::string ca_bundle() const;  // the PEM file its HTTPS chains to
  // The root that its certificates chain to, PEM ("" on failure).
  std::string Root() const;

 private:
  PebbleOptions options_;
  TempDir dir_;
  ServerProcess dns_;
  ServerProcess pebble_;
  int acme_port_ = 0;
  int management_port_ = 0;
  std::string why_;
};

}  // namespace testing_support
