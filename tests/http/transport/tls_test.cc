/*
 * Checks how certificates, sessions and ticket keys behave while a TLS server runs. Most tests
 * install a key pair in the test's own directory, load it into a Certificates object, and share
 * that object with a server on another thread. They then change the files or the object and probe
 * with fresh handshakes to see which certificate is presented. The ticket key tests need no
 * server: they pass in the times themselves, so hours go by without waiting.
 */
#include <openssl/ssl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "http/transport/certificates.h"
#include "http/transport/server.h"
#include "http/transport/ticket_keys.h"
#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/temp_dir.h"
#include "support/tls_probe.h"

namespace http {
namespace {

using testing_support::NamedKeyPair;
using testing_support::ProbeTls;
using testing_support::TlsProbeOptions;
using namespace std::chrono_literals;

// Builds a probe that asks for a server name and offers application protocols; an empty list
// stands for a client without ALPN.
TlsProbeOptions Offering(std::string name, std::vector<std::string> protocols) {
  TlsProbeOptions options;
  options.server_name = std::move(name);
  options.protocols = std::move(protocols);
  return options;
}

// Caps the highest version the probe may use, which is how the tests select TLS 1.2 or 1.3.
// Passing the session of an earlier probe asks the server to resume it.
TlsProbeOptions Version(int max_version, std::shared_ptr<void> session = nullptr) {
  TlsProbeOptions options;
  options.max_version = max_version;
  options.session = std::move(session);
  return options;
}

// Serve on its own thread, stopped and joined on destruction.
class RunningServer {
 public:
  // The settings are copied into the thread, but the router is captured by reference and must
  // outlive this object. The tests therefore declare the router first, so that it is destroyed
  // last. The control is shared by both sides and carries the ports out and the stop in.
  RunningServer(const Router& router, ServerSettings settings) : control_(std::make_shared<ServerControl>()) {
    settings.control = control_;
    settings.threads = 2;
    result_ = std::async(std::launch::async, [&router, settings] { return Serve(settings, router); });
  }
  ~RunningServer() {
    // The order matters: get() waits for Serve to return, and Serve returns only once it has been
    // told to stop. The server's final error is dropped here.
    control_->Stop();
    if (result_.valid()) result_.get();
  }
  // Call this before reading a port, since the system picks the port only when the server binds.
  bool WaitListening() { return control_->WaitUntilListening(10s); }
  int port() const { return control_->port(); }
  int plain_port() const { return control_->plain_port(); }

 private:
  std::shared_ptr<ServerControl> control_;
  std::future<helpers::Error> result_;
};

std::unique_ptr<Router> HelloRouter(std::string text) {
  auto router = std::make_unique<Router>();
  // The handler keeps its own copy of the text, so it does not depend on the caller's string.
  router->NewGroup("", 1024).Handle("GET", "/hello", [text](Request&, Response& res) {
    res.Send(200, "text/plain", helpers::Body::Owned(text));
  });
  return router;
}

// The pairs every test shares, made once: "first", "second" and "other".
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_ = new testing_support::KeyPair(NamedKeyPair("first"));
    second_ = new testing_support::KeyPair(NamedKeyPair("second"));
    other_ = new testing_support::KeyPair(NamedKeyPair("other"));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete other_;
  }

  // Replaces the files the way a renewal tool does: a new file renamed over
  // the old one.
  void Install(const testing_support::KeyPair& pair) const { Install(pair.chain, pair.key); }
  // Each rename swaps in a complete file, so a reader never finds a half-written one. The pair as
  // a whole is not swapped at once: between the two renames the new chain lies beside the old key,
  // and a reload at that moment must refuse the mix. A failed assertion here ends only this
  // helper, not the calling test.
  void Install(const std::string& chain, const std::string& key) const {
    dir_.Write("chain.new", chain);
    dir_.Write("key.new", key);
    ASSERT_EQ(std::rename(dir_.File("chain.new").c_str(), dir_.File("chain.pem").c_str()), 0);
    ASSERT_EQ(std::rename(dir_.File("key.new").c_str(), dir_.File("key.pem").c_str()), 0);
  }

  std::shared_ptr<Certificates> Loaded(const testing_support::KeyPair& pair) {
    Install(pair);
    auto certificates = std::make_shared<Certificates>(dir_.File("chain.pem"), dir_.File("key.pem"));
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // explicit reload means the pair is already loaded when a server starts with it.
    EXPECT_EQ(certificates->Reload().message(), "");
    return certificates;
  }

  // Hands over the Certificates object instead of file paths, so a test keeps its own hold on it
  // and can reload or set challenges while the server runs. Port "0" lets the system choose a free
  // port.
  ServerSettings Tls(std::shared_ptr<Certificates> certificates) const {
    ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = "0";
    settings.tls = true;
    settings.certificates = std::move(certificates);
    return settings;
  }

  // Probes until the server presents `name` (true) or `limit` passes.
  static bool ServesWithin(int port, const std::string& name, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The loop body runs before the limit is looked at, so even a very short limit gets one probe.
    // Every probe is a new handshake, since an open connection would keep the certificate it began
    // with.
    do {
      if (ProbeTls(port).common_name == name) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // Not static, unlike the pairs: gtest builds a new fixture for each test, so every test begins
  // with an empty directory and cannot see files another one installed.
  testing_support::TempDir dir_;
  static testing_support::KeyPair* first_;
  static testing_support::KeyPair* second_;
  static testing_support::KeyPair* other_;
};

testing_support::KeyPair* TlsTest::first_ = nullptr;
testing_support::KeyPair* TlsTest::second_ = nullptr;
testing_support::KeyPair* TlsTest::other_ = nullptr;

TEST_F(TlsTest, KeyPairsLoadOnlyWhenTheKeyBelongsToTheCertificate) {
  // The key is matched against the first certificate of the chain. That is why a second
  // certificate from an unrelated pair still loads with the first pair's key, while the first
  // chain with the second pair's key is refused.
  const struct {
    std::string what;
    std::string chain;
    std::string key;
    std::string want;  // "" when it loads
  } cases[] = {
      {"a pair", first_->chain, first_->key, ""},
      {"chain with a second certificate", first_->chain + other_->chain, first_->key, ""},
      {"key of another pair", first_->chain, second_->key, "does not belong"},
      {"no certificate", "garbage\n", first_->key, "certificate chain"},
      {"no key", first_->chain, "", "private key"},
      {"certificate given as key", first_->chain, first_->chain, "private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pair = CertifiedKey::FromPem(c.chain, c.key);
    if (c.want.empty()) {
      ASSERT_TRUE(pair.ok()) << pair.err.message();
      EXPECT_GT(pair.value->NotAfter(), 0);
    } else {
      ASSERT_FALSE(pair.ok());
      EXPECT_NE(pair.err.message().find(c.want), std::string::npos) << pair.err.message();
    }
  }
}

TEST_F(TlsTest, ReloadServesTheNewPairAndARefusedOneKeepsTheOld) {
  auto certificates = Loaded(*first_);
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(certificates));
  ASSERT_TRUE(server.WaitListening());
  EXPECT_EQ(ProbeTls(server.port()).common_name, "first");

  Install(*second_);
  // The server is not restarted: the handshake after this reload already gets the new certificate.
  EXPECT_EQ(certificates->Reload().message(), "");
  EXPECT_EQ(ProbeTls(server.port()).common_name, "second");

  // The served pair is "second" by now. Two of the rows carry the first chain, so a pair wrongly
  // taken over would show as "first" in the probe. The truncated chain stops after 100 characters,
  // before its certificate is complete.
  const struct {
    std::string what;
    std::string chain;
    std::string key;
  } broken[] = {
      {"mismatched key", first_->chain, other_->key},
      {"truncated chain", second_->chain.substr(0, 100), second_->key},
      {"empty key", first_->chain, ""},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    Install(b.chain, b.key);
    EXPECT_FALSE(certificates->Reload().ok());
    EXPECT_EQ(ProbeTls(server.port()).common_name, "second");
  }
  ::unlink(dir_.File("key.pem").c_str());
  // A key file that is gone is treated like a broken one: the reload fails and the pair in memory
  // goes on serving.
  EXPECT_FALSE(certificates->Reload().ok());
  EXPECT_EQ(ProbeTls(server.port()).common_name, "second");
}

TEST_F(TlsTest, WatchedFilesServeWithinASecondAndABrokenPairKeepsTheOld) {
  auto certificates = Loaded(*first_);
  // With a look every 250 ms, about four fall within the 1000 ms that ServesWithin allows below.
  certificates->Watch(250ms);
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(certificates));
  ASSERT_TRUE(server.WaitListening());
  EXPECT_EQ(ProbeTls(server.port()).common_name, "first");

  Install(*second_);
  EXPECT_TRUE(ServesWithin(server.port(), "second", 1000ms));

  Install(first_->chain, other_->key);  // refused
  // Long enough for at least two looks at the refused pair, so the probe shows it was turned down
  // and not merely unseen.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ProbeTls(server.port()).common_name, "second");
  // The key's arrival after the chain's completes the pair.
  dir_.Write("key.new", first_->key);
  // Only the key changes here, as the first chain has been in place since the refused attempt. The
  // watcher must therefore try again when either file changes, not just the chain.
  ASSERT_EQ(std::rename(dir_.File("key.new").c_str(), dir_.File("key.pem").c_str()), 0);
  EXPECT_TRUE(ServesWithin(server.port(), "first", 1000ms));
}

TEST_F(TlsTest, HangupReloadsWithoutWaitingForTheFilesToBeLookedAt) {
  auto certificates = Loaded(*first_);
  // With an hour between looks, a change seen within this test can only come from the signal.
  certificates->Watch(std::chrono::hours(1));
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(certificates));
  ASSERT_TRUE(server.WaitListening());
  Install(*second_);
  std::this_thread::sleep_for(300ms);
  // The new files are already on disk, yet the old certificate is still served: installing alone
  // does nothing before the signal.
  EXPECT_EQ(ProbeTls(server.port()).common_name, "first");
  // The default action of SIGHUP ends the process, so the handling has to be in place before this
  // line.
  ASSERT_EQ(std::raise(SIGHUP), 0);
  EXPECT_TRUE(ServesWithin(server.port(), "second", 1000ms));
}

TEST_F(TlsTest, NothingLoadedRefusesHandshakesUntilAPairArrives) {
  auto certificates = std::make_shared<Certificates>(dir_.File("chain.pem"), dir_.File("key.pem"));
  // The directory is still empty, so the reload fails, but the server is expected to start and
  // listen all the same.
  EXPECT_FALSE(certificates->Reload().ok());
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(certificates));
  ASSERT_TRUE(server.WaitListening());
  // The port accepts connections, but without a certificate the handshake has to fail. The same
  // server completes it once a reload succeeds.
  EXPECT_FALSE(ProbeTls(server.port()).ok);
  Install(*first_);
  EXPECT_EQ(certificates->Reload().message(), "");
  EXPECT_EQ(ProbeTls(server.port()).common_name, "first");
}

TEST_F(TlsTest, ChallengeHandshakesGetTheirPairAndProtocolAndNothingElse) {
  auto certificates = Loaded(*first_);
  auto challenge = CertifiedKey::FromPem(other_->chain, other_->key);
  ASSERT_TRUE(challenge.ok());
  // The challenge pair is set in memory beside the pair from the files and does not replace it;
  // ordinary visitors keep getting "first".
  certificates->SetChallenge("example.test", challenge.value);
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(certificates));
  ASSERT_TRUE(server.WaitListening());

  // A handshake counts as a check only when acme-tls/1 is the sole protocol offered. Offered
  // together with http/1.1 it is an ordinary visit, answered with "first" and http/1.1. A check
  // for an unknown name, or without a name, is refused and not given the ordinary certificate;
  // names match whatever their case.
  const struct {
    std::string what;
    std::string name;
    std::vector<std::string> protocols;
    bool ok;
    std::string common_name;
    std::string protocol;
  } cases[] = {
      {"the check", "example.test", {"acme-tls/1"}, true, "other", "acme-tls/1"},
      {"the check, name in capitals", "EXAMPLE.test", {"acme-tls/1"}, true, "other", "acme-tls/1"},
      {"a check for a name without one", "else.test", {"acme-tls/1"}, false, "", ""},
      {"a check without a name", "", {"acme-tls/1"}, false, "", ""},
      {"a visitor of that name", "example.test", {"http/1.1"}, true, "first", "http/1.1"},
      {"a visitor offering both", "example.test", {"acme-tls/1", "http/1.1"}, true, "first", "http/1.1"},
      {"a visitor without ALPN", "example.test", {}, true, "first", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = ProbeTls(server.port(), Offering(c.name, c.protocols));
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.common_name, c.common_name);
    EXPECT_EQ(got.protocol, c.protocol);
  }

  certificates->ClearChallenge("example.test");
  // The same handshake as in the table's first row now fails, so clearing leaves no fallback to
  // the ordinary pair for checks.
  EXPECT_FALSE(ProbeTls(server.port(), Offering("example.test", {"acme-tls/1"})).ok);
}

TEST_F(TlsTest, SessionsResumeFromTicketsOnBothVersions) {
  auto certificates = Loaded(*first_);
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(certificates));
  ASSERT_TRUE(server.WaitListening());
  // Both versions are tried because tickets travel differently: TLS 1.2 sends them within the
  // handshake, TLS 1.3 after it.
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    const auto full = ProbeTls(server.port(), Version(version));
    ASSERT_TRUE(full.ok);
    // The first handshake brings no session and must be a full one; otherwise the resumption below
    // would prove nothing.
    EXPECT_FALSE(full.resumed);
    ASSERT_NE(full.session, nullptr);
    const auto again = ProbeTls(server.port(), Version(version, full.session));
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.resumed);
    // A new pair on disk does not end the sessions made with the old one.
    Install(*second_);
    ASSERT_EQ(certificates->Reload().message(), "");
    // Resumes with the session of the second handshake, so a resumed connection must hand out a
    // usable session as well.
    EXPECT_TRUE(ProbeTls(server.port(), Version(version, again.session)).resumed);
    // Puts the first pair back, so the round for the next version starts from the same state.
    Install(*first_);
    ASSERT_EQ(certificates->Reload().message(), "");
  }
}

TEST_F(TlsTest, ClosedConnectionsEndWithCloseNotifyAndTheirSessionsResume) {
  auto router = HelloRouter("hi");
  RunningServer server(*router, Tls(Loaded(*first_)));
  ASSERT_TRUE(server.WaitListening());
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    TlsProbeOptions options = Version(version);
    options.request = "GET /hello HTTP/1.0\r\n\r\n";  // answered, then closed
    const auto first = ProbeTls(server.port(), options);
    ASSERT_TRUE(first.ok);
    // The blank line ending the head is matched together with the body, so "hi" must be the first
    // thing after the headers.
    EXPECT_NE(first.answer.find("\r\n\r\nhi"), std::string::npos) << first.answer;
    // The TLS close message marks the end of the data; without it a client could not tell a
    // finished answer from one cut short.
    EXPECT_TRUE(first.clean_close);
    // The request stays in the options, so the second probe repeats the whole exchange and differs
    // only in offering the session.
    options.session = first.session;
    EXPECT_TRUE(ProbeTls(server.port(), options).resumed);
  }
}

TEST_F(TlsTest, PlainPortServesItsOwnRouterBesideTheTlsOne) {
  auto certificates = Loaded(*first_);
  auto router = HelloRouter("secure");
  auto plain = HelloRouter("plain");
  ServerSettings settings = Tls(certificates);
  settings.plain_port = "0";
  // The settings hold a plain pointer, so the second router, like the first, must outlive the
  // server; both are declared before it.
  settings.plain_router = plain.get();
  RunningServer server(*router, settings);
  ASSERT_TRUE(server.WaitListening());
  // A port of 0 would mean that the plain listener was never bound.
  ASSERT_NE(server.plain_port(), 0);
  ASSERT_NE(server.plain_port(), server.port());
  EXPECT_EQ(
      testing_support::Fetch("GET", "http://127.0.0.1:" + std::to_string(server.plain_port()) + "/hello")
          .body,
      "plain");
  EXPECT_EQ(ProbeTls(server.port()).common_name, "first");
}

TEST(TicketKeysTest, KeysSealForOneTurnAndOpenForTwo) {
  using Clock = TicketKeys::Clock;
  const auto turn = std::chrono::hours(12);
  TicketKeys keys(turn);
  const Clock::time_point t0 = Clock::now();
  const auto first = keys.Sealing(t0);
  ASSERT_TRUE(first.has_value());

  // The turn is 12 hours. At 13 hours the first key no longer seals but still opens, and the flag
  // asks for a fresh ticket under the current key. At 24 hours it is retired. The rows share one
  // TicketKeys object, so they run in order of time.
  const struct {
    std::string what;
    Clock::duration at;
    bool opens;
    bool reseal;
  } cases[] = {
      {"at once", std::chrono::seconds(1), true, false},
      {"late in its turn", turn - std::chrono::seconds(1), true, false},
      {"in the next turn: opens and is sealed afresh", turn + std::chrono::hours(1), true, true},
      {"two turns on: retired", 2 * turn, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A ticket carries the name of the key that sealed it, and that name is what the lookup goes
    // by.
    const auto opened = keys.Opening(first->name.data(), t0 + c.at);
    ASSERT_EQ(opened.has_value(), c.opens);
    if (opened) {
      EXPECT_EQ(opened->second, c.reseal);
      // Opening must return the very key that sealed the ticket, even when another one has taken
      // over sealing.
      EXPECT_EQ(opened->first.cipher, first->cipher);
    }
  }
  const auto later = keys.Sealing(t0 + 2 * turn);
  ASSERT_TRUE(later.has_value());
  // Two turns on, sealing uses a key with both a new name and new cipher bytes, not the old key
  // renamed.
  EXPECT_NE(later->name, first->name);
  EXPECT_NE(later->cipher, first->cipher);
  const std::array<unsigned char, 16> unknown{};
  EXPECT_FALSE(keys.Opening(unknown.data(), t0 + 2 * turn).has_value());
}

TEST(TicketKeysTest, ALongPauseRetiresEveryKey) {
  using Clock = TicketKeys::Clock;
  const auto turn = std::chrono::hours(12);
  TicketKeys keys(turn);
  const Clock::time_point t0 = Clock::now();
  const auto first = keys.Sealing(t0);
  ASSERT_TRUE(first.has_value());
  // Nothing happens for three turns; then the first key opens nothing.
  EXPECT_FALSE(keys.Opening(first->name.data(), t0 + 3 * turn).has_value());
}

}  // namespace
}  // namespace http
