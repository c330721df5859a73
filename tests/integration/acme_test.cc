// The server gets its certificate from an ACME authority (Debian's pebble)
// by itself, answers its checks, and keeps serving when it can't.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/pebble.h"
#include "support/ports.h"
#include "support/server_process.h"
#include "support/tls_probe.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvVars;
using testing_support::Pebble;
using testing_support::ProbeTls;
using testing_support::ServerProcess;
using testing_support::SiteOptions;

// Serves as the host in SITE_URL, the server name sent in the probe and the name the chain is
// verified against, so the three must stay the same.
constexpr const char* kName = "site.test";

// Keeps just the permission bits. A file that can't be read by stat gives 0, so a missing key
// fails the comparison with 0600 instead of passing unnoticed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The site's environment with ACME from `pebble`, HTTPS on `port`.
EnvVars acmeSite(const ServerProcess& server, const Pebble& pebble, int port) {
  // CHAIN and KEY point into the server's own work directory, where the tests later read what was
  // written. The CA bundle comes from the same pebble as the directory address.
  return {{"SSL_MODE", "ON"},
          {"HOST_PORT", std::to_string(port)},
          {"CHAIN", server.work().File("tls/chain.pem")},
          {"KEY", server.work().File("tls/key.pem")},
          {"SITE_URL", "https://" + std::string(kName) + ":" + std::to_string(port)},
          {"ACME_DIRECTORY", pebble.directory()},
          {"ACME_CA_BUNDLE", pebble.ca_bundle()},
          {"ACME_EMAIL", "owner@site.test"}};
}

// Waits until the server presents the certificate of its chain file.
bool servesItsChainFile(const ServerProcess& server, int port, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right even if the wall clock is set during the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  testing_support::TlsProbeOptions options;
  options.server_name = kName;
  while (std::chrono::steady_clock::now() < until) {
    struct stat st {};
    // The chain file may not exist until a certificate has been issued, so its absence means
    // another round, not a failure.
    if (::stat(server.work().File("tls/chain.pem").c_str(), &st) == 0) {
      // Read anew each round, as the file can change while waiting. An empty result is never
      // compared: a probe that also came back empty would otherwise count as a match.
      const std::string want = testing_support::FirstCertificateDer(server.work().Read("tls/chain.pem"));
      if (!want.empty() && ProbeTls(port, options).der == want) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Starts the server on `env`; with a `port`, waits until it listens there.
void start(ServerProcess& server, const EnvVars& env, int port = 0) {
  // Puts a file under tls/ and images/ before the server starts, without creating a chain or key,
  // so a test that wants an existing certificate writes it beforehand.
  server.work().Write("tls/.keep", "");
  server.work().Write("images/.keep", "");
  // The common settings come first and the caller's are appended, with no check for a name that
  // occurs twice.
  EnvVars all = {{"HOST_ADDR", "127.0.0.1"}, {"IMAGE_STORE", server.work().File("images")}};
  all.insert(all.end(), env.begin(), env.end());
  server.WriteEnvFile(all);
  server.Start({"-embed"});
  // Port 0 skips the wait, for a server that is expected to exit. A failed ASSERT returns from
  // this helper alone; the calling test goes on to its next statement.
  if (port != 0) {
    ASSERT_TRUE(server.WaitListening("127.0.0.1", port)) << server.Stderr();
  }
}

TEST(Acme, TlsAlpnGetsTheFirstCertificateAndARestartServesItAtOnce) {
  const int port = testing_support::FreeLoopbackPort();
  // Pebble checks on the same port the server uses for HTTPS, so the challenge is answered by the
  // listener under test. Rejecting a share of nonces makes the client get through only if it
  // retries with a fresh one.
  Pebble pebble({.http_port = 0, .tls_port = port, .nonce_reject_percent = 20, .refuse_accounts = false});
  ASSERT_TRUE(pebble.Start()) << pebble.why();
  ServerProcess server;
  start(server, acmeSite(server, pebble, port), port);
  // There was no chain file at the start, so success here means one was obtained, written and put
  // to use.
  ASSERT_TRUE(servesItsChainFile(server, port, 30s)) << server.Stdout() << server.Stderr();
  EXPECT_TRUE(testing_support::VerifyChain(server.work().Read("tls/chain.pem"), pebble.Root(), kName));
  EXPECT_EQ(modeOf(server.work().File("tls/key.pem")), 0600);
  EXPECT_EQ(modeOf(server.work().File("tls/acme-account-key.pem")), 0600);
  EXPECT_NE(server.Stdout().find("acme: answering the tls-alpn-01 check of site.test"), std::string::npos);
  server.Kill();

  // With a valid certificate on disk the restart serves it at once and
  // asks for nothing.
  const std::string chain = server.work().Read("tls/chain.pem");
  // Started directly instead of through the helper, so the environment file and the tls directory
  // stay as the first run left them.
  server.Start({"-embed"});
  ASSERT_TRUE(server.WaitListening("127.0.0.1", port)) << server.Stderr();
  ASSERT_TRUE(servesItsChainFile(server, port, 2s));
  // Leaves time for an unwanted request to show up; checking at once could pass before the server
  // had got that far.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.work().Read("tls/chain.pem"), chain);
  EXPECT_EQ(server.Stdout().find("asking"), std::string::npos) << server.Stdout();
  EXPECT_NE(server.Stdout().find("is due for renewal at"), std::string::npos) << server.Stdout();
}

TEST(Acme, Http01IsAnsweredOnThePlainPort) {
  const int port = testing_support::FreeLoopbackPort();
  // Nothing has bound the first port yet, so the same number can be handed out again. The loop
  // draws until the HTTPS and plain ports differ.
  int plain = testing_support::FreeLoopbackPort();
  while (plain == port) plain = testing_support::FreeLoopbackPort();
  // Here pebble is given the plain port and no TLS port, the reverse of the test above, which
  // steers validation to http-01.
  Pebble pebble({.http_port = plain, .tls_port = 0, .nonce_reject_percent = 0, .refuse_accounts = false});
  ASSERT_TRUE(pebble.Start()) << pebble.why();
  ServerProcess server;
  EnvVars env = acmeSite(server, pebble, port);
  env.emplace_back("HTTP_PORT", std::to_string(plain));
  start(server, env, port);
  ASSERT_TRUE(servesItsChainFile(server, port, 30s)) << server.Stdout() << server.Stderr();
  EXPECT_TRUE(testing_support::VerifyChain(server.work().Read("tls/chain.pem"), pebble.Root(), kName));
  EXPECT_NE(server.Stdout().find("acme: answering the http-01 check of site.test"), std::string::npos);
  // A token that is not in play is no redirect and no answer.
  const auto stray = testing_support::Fetch(
      "GET", "http://127.0.0.1:" + std::to_string(plain) + "/.well-known/acme-challenge/nothing",
      {{"Host", kName}});
  EXPECT_EQ(stray.status, 404);
}

// Both halves point at an unreachable directory and differ in what is on disk: with a usable pair
// the failure is only logged, without one the process exits. They can share a port because the
// first server's scope ends before the second begins.
TEST(Acme, WrongSettingsKeepServingWhatExistsAndNothingToServeIsFatal) {
  const int port = testing_support::FreeLoopbackPort();
  // A port that was just found free has no listener, so the connection fails quickly instead of
  // waiting for a timeout.
  const std::string nowhere =
      "https://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort()) + "/dir";
  {
    // A certificate on disk that is for another name: renewal is due at
    // once, fails, and the site keeps its certificate.
    ServerProcess server;
    const testing_support::KeyPair pair = testing_support::NamedKeyPair("kept");
    server.work().Write("tls/chain.pem", pair.chain);
    server.work().Write("tls/key.pem", pair.key);
    EnvVars env = {{"SSL_MODE", "ON"},
                   {"HOST_PORT", std::to_string(port)},
                   {"CHAIN", server.work().File("tls/chain.pem")},
                   {"KEY", server.work().File("tls/key.pem")},
                   {"SITE_URL", "https://site.test"},
                   {"ACME_DIRECTORY", nowhere}};
    start(server, env, port);
    EXPECT_TRUE(server.WaitForStdout("acme: renewal failed: acme: directory unreachable", 10s))
        << server.Stdout();
    // The common name "kept" differs from site.test, so it shows the old certificate is still
    // presented and was not swapped for another.
    EXPECT_EQ(ProbeTls(port).common_name, "kept");
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(server.work().Read("tls/chain.pem"), pair.chain);
  }
  {
    ServerProcess server;
    EnvVars env = {{"SSL_MODE", "ON"},
                   {"HOST_PORT", std::to_string(port)},
                   {"CHAIN", server.work().File("tls/chain.pem")},
                   {"KEY", server.work().File("tls/key.pem")},
                   {"SITE_URL", "https://site.test"},
                   {"ACME_DIRECTORY", nowhere}};
    start(server, env);  // it may end before a connection could tell it listened
    // The exit code is checked before stderr, so the message is looked for once the process has
    // finished.
    EXPECT_EQ(server.WaitExit(10s), 1);
    EXPECT_NE(
        server.Stderr().find("acme: there is no certificate to serve, and none could be had: acme: directory "
                             "unreachable"),
        std::string::npos)
        << server.Stderr();
  }
}

}  // namespace
