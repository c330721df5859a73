/*
 * Brings up an ACME server and its DNS server on loopback and polls until the directory answers
 * over HTTPS. Start writes the certificate, key and configuration into the object's temporary
 * directory, launches the DNS process, then the ACME one that is pointed at it. The ports and
 * files chosen there are what directory() and Root() build on, so call those after Start has
 * returned true.
 */
#include "support/pebble.h"

#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/ports.h"

namespace testing_support {

Pebble::Pebble(PebbleOptions options) : options_(options) {}

std::string Pebble::directory() const { return "https://127.0.0.1:" + std::to_string(acme_port_) + "/dir"; }

std::string Pebble::ca_bundle() const { return dir_.File("pebble-https.pem"); }

bool Pebble::Start() {
  std::string pebble_bin, dns_bin;
  try {
    pebble_bin = FindOnPath("pebble");
    dns_bin = FindOnPath("pebble-challtestsrv");
  } catch (const std::runtime_error& e) {
    why_ = "pebble is not installed (scripts/deps.sh test): " + std::string(e.what());
    return false;
  }
  // The configuration names these files by path, so they must exist before the ACME process
  // starts.
  const KeyPair https = NamedKeyPair("pebble");
  dir_.Write("pebble-https.pem", https.chain);
  dir_.Write("pebble-https-key.pem", https.key);
  // A port just probed free may come back from the next probe: every port
  // here, and the site's that the caller chose, must differ, or one of the
  // servers fails to listen.
  std::set<int> taken = {options_.http_port, options_.tls_port};
  // insert reports false for a number already in the set, and the loop then probes again. A 0 from
  // unset options does no harm there, since FreeLoopbackPort throws sooner than return 0.
  const auto pick = [&taken] {
    int port = FreeLoopbackPort();
    while (!taken.insert(port).second) port = FreeLoopbackPort();
    return port;
  };
  acme_port_ = pick();
  management_port_ = pick();
  const int dns_port = pick();
  const int dns_management = pick();
  // A port picked here goes into the configuration but isn't kept in the object, so a caller that
  // has to answer the checks must choose the port itself.
  const std::string http_port = std::to_string(options_.http_port == 0 ? pick() : options_.http_port);
  const std::string tls_port = std::to_string(options_.tls_port == 0 ? pick() : options_.tls_port);
  dir_.Write("pebble.json",
             R"({"pebble":{"listenAddress":"127.0.0.1:)" + std::to_string(acme_port_) +
                 R"(","managementListenAddress":"127.0.0.1:)" + std::to_string(management_port_) +
                 R"(","certificate":")" + dir_.File("pebble-https.pem") + R"(","privateKey":")" +
                 dir_.File("pebble-https-key.pem") + R"(","httpPort":)" + http_port + R"(,"tlsPort":)" +
                 tls_port + R"(,"ocspResponderURL":"","externalAccountBindingRequired":)" +
                 (options_.refuse_accounts ? "true" : "false") + "}}");

  const std::string dns_address = "127.0.0.1:" + std::to_string(dns_port);
  // Started first, so that the ACME server has a resolver to ask.
  dns_.Start({"-dns01", dns_address, "-http01", "", "-https01", "", "-tlsalpn01", "", "-management",
              "127.0.0.1:" + std::to_string(dns_management), "-defaultIPv4", "127.0.0.1", "-defaultIPv6", ""},
             {}, dns_bin);
  pebble_.Start({"-config", dir_.File("pebble.json"), "-dnsserver", dns_address, "-strict=false"},
                {{"PEBBLE_VA_NOSLEEP", "1"},
                 {"PEBBLE_WFE_NONCEREJECT", std::to_string(options_.nonce_reject_percent)},
                 {"PEBBLE_AUTHZREUSE", "0"}},
                pebble_bin);
  FetchOptions trust;
  // The server's certificate is self-signed, so curl would refuse it unless it is named as
  // trusted.
  trust.cacert = ca_bundle();
  trust.timeout_ms = 1000;
  // Refused connections fail at once, which makes this about 10 s of pauses; if each request used
  // its full 1000 ms, it would be 100 × 1.1 s = 110 s.
  for (int i = 0; i < 100; ++i) {
    if (Fetch("GET", directory(), {}, {}, trust).status == 200) return true;
    // A process that has exited can't answer any more, so its output is reported without waiting
    // out the tries.
    if (!pebble_.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  why_ = "pebble did not come up: " + pebble_.Stdout() + pebble_.Stderr();
  return false;
}

// Asks the management port, not the ACME one. This root signs what the authority issues and is a
// different certificate from ca_bundle(), which covers the server's own HTTPS.
std::string Pebble::Root() const {
  FetchOptions trust;
  trust.cacert = ca_bundle();
  const auto got =
      Fetch("GET", "https://127.0.0.1:" + std::to_string(management_port_) + "/roots/0", {}, {}, trust);
  return got.status == 200 ? got.body : "";
}

}  // namespace testing_support
