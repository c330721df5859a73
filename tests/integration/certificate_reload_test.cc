// The running server takes new certificate files without a restart, and
// its plain-HTTP port sends visitors to HTTPS.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/ports.h"
#include "support/server_process.h"
#include "support/tls_probe.h"

namespace {

using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::KeyPair;
using testing_support::NamedKeyPair;
using testing_support::ProbeTls;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
using namespace std::chrono_literals;

// Puts certificate pairs in the work directory of a real server and watches, through fresh TLS
// handshakes, which one it presents. Install swaps the files, and TimeUntilServed polls until the
// expected common name appears or a limit passes. The reload tests install a first pair before the
// start, because the server needs one to serve HTTPS, and swap it while the server runs, once
// under load and once followed by a hangup signal. The other tests cover the plain port, with
// HTTPS on and off.
void Install(const ServerProcess& server, const std::string& chain, const std::string& key) {
  // Both files are written in full under other names and then renamed, which replaces a file in
  // one step, so a reader never meets half a file. Between the two renames the new chain does
  // stand beside the old key.
  server.work().Write("chain.new", chain);
  server.work().Write("key.new", key);
  ASSERT_EQ(std::rename(server.work().File("chain.new").c_str(), server.work().File("chain.pem").c_str()), 0);
  ASSERT_EQ(std::rename(server.work().File("key.new").c_str(), server.work().File("key.pem").c_str()), 0);
}

// How long until a fresh handshake presents `name`, up to `limit`.
std::chrono::milliseconds TimeUntilServed(int port, const std::string& name,
                                          std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // The time is taken before the probe, so the last handshake isn't counted. On a timeout the
    // result is above the limit: with 2000ms it may be 2004ms, which fails the callers' check for
    // at most 1000ms.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (ProbeTls(port).common_name == name || spent > limit) return spent;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(CertificateReload, NewFilesServeUnderLoadWithNoFailedRequest) {
  const KeyPair first = NamedKeyPair("first");
  const KeyPair second = NamedKeyPair("second");
  const KeyPair stray = NamedKeyPair("stray");
  ServerProcess server;
  Install(server, first.chain, first.key);
  // Clients trust both chains from the outset, so their requests verify before and after the swap
  // and a failure can't come from the client's trust file.
  server.work().Write("trusted.pem", first.chain + second.chain);
  SiteOptions site;
  site.env_file = {{"SSL_MODE", "ON"}};
  server.StartSite(site);
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
  ASSERT_EQ(ProbeTls(server.port()).common_name, "first");

  // 64 clients, each a new connection (a full handshake) per request, from
  // four addresses so that no single one meets its connection limit.
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  std::string first_failure;
  std::mutex failure_mu;
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) {
    // i is captured by value because the loop goes on changing it. Everything else is shared by
    // reference, so the threads must be joined before these locals go.
    clients.emplace_back([&, i] {
      FetchOptions options;
      options.cacert = server.work().File("trusted.pem");
      options.local_address = "127.0.0." + std::to_string(2 + i % 4);
      // The time limit ends the clients even if stop is set late.
      const auto until = std::chrono::steady_clock::now() + 15s;
      while (!stop && std::chrono::steady_clock::now() < until) {
        const auto got = Fetch("GET", url, {}, {}, options);
        if (got.status == 200) {
          ++done;
        } else {
          ++failed;
          // Only the first failure is kept as text, under the lock because a string can't be
          // written by several threads. It is read without the lock after the joins.
          std::lock_guard lock(failure_mu);
          if (first_failure.empty()) first_failure = std::to_string(got.status) + " " + got.error;
        }
      }
    });
  }
  // Lets the clients get under way, so that the swap falls among running requests.
  std::this_thread::sleep_for(300ms);
  Install(server, second.chain, second.key);
  EXPECT_LE(TimeUntilServed(server.port(), "second", 2000ms), 1000ms);

  // A pair whose key is not the certificate's is refused; the one in use stays.
  Install(server, first.chain, stray.key);
  // A refused pair changes nothing that could be polled for, so the test waits a fixed time. The
  // "does not belong" message checked below shows that the server did look at the pair.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(ProbeTls(server.port()).common_name, "second");
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& client : clients) client.join();

  EXPECT_EQ(failed.load(), 0) << first_failure;
  // More successes than clients means that at least one client came back for another connection.
  EXPECT_GT(done.load(), 64);
  EXPECT_TRUE(server.Running());
  EXPECT_NE(server.Stderr().find("does not belong"), std::string::npos) << server.Stderr();
  EXPECT_NE(server.Stdout().find("tls: serving the certificate from"), std::string::npos);
}

TEST(CertificateReload, HangupReloadsTheFiles) {
  const KeyPair first = NamedKeyPair("first");
  const KeyPair second = NamedKeyPair("second");
  ServerProcess server;
  Install(server, first.chain, first.key);
  SiteOptions site;
  site.env_file = {{"SSL_MODE", "ON"}};
  server.StartSite(site);
  ASSERT_EQ(ProbeTls(server.port()).common_name, "first");
  // Same size and time stamps are no hindrance: a hangup reloads regardless.
  Install(server, second.chain, second.key);
  ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
  EXPECT_LE(TimeUntilServed(server.port(), "second", 2000ms), 1000ms);
  EXPECT_TRUE(server.Running());
}

TEST(PlainPort, RedirectsTheSiteToHttpsAndRefusesForeignHosts) {
  const KeyPair pair = NamedKeyPair("site");
  ServerProcess server;
  Install(server, pair.chain, pair.key);
  const int plain = testing_support::FreeLoopbackPort();
  SiteOptions site;
  site.env_file = {
      {"SSL_MODE", "ON"}, {"HTTP_PORT", std::to_string(plain)}, {"SITE_URL", "https://example.org"}};
  server.StartSite(site);
  const std::string base = "http://127.0.0.1:" + std::to_string(plain);

  const struct {
    std::string what;
    std::string host;
    std::string target;
    long status;
    std::string location;
  } cases[] = {
      {"the site", "example.org", "/blog?x=1", 308, "https://example.org/blog?x=1"},
      {"the build's domain", "localhost:" + std::to_string(plain), "/", 308, "https://localhost/"},
      {"a foreign host", "evil.test", "/", 421, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = Fetch("GET", base + c.target, {{"Host", c.host}});
    EXPECT_EQ(got.status, c.status) << got.error;
    EXPECT_EQ(got.Header("Location").value_or(""), c.location);
  }
  // A POST is sent on as a POST: 308 keeps the method.
  EXPECT_EQ(Fetch("POST", base + "/login", {{"Host", "example.org"}}, "{}").status, 308);
  // The HTTPS port itself still serves the site.
  EXPECT_EQ(ProbeTls(server.port()).common_name, "site");
}

TEST(PlainPort, IsOffWithoutHttps) {
  ServerProcess server;
  const int plain = testing_support::FreeLoopbackPort();
  SiteOptions site;
  site.env_file = {{"HTTP_PORT", std::to_string(plain)}};
  server.StartSite(site);
  // HTTP_PORT is set but SSL_MODE isn't: the port must stay closed, and the error output must
  // mention the setting.
  EXPECT_FALSE(testing_support::AcceptsConnections("127.0.0.1", plain));
  EXPECT_NE(server.Stderr().find("HTTP_PORT"), std::string::npos);
}

}  // namespace
