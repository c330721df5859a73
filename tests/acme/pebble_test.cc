// The client and the renewal against Debian's pebble, with the server's own
// transport answering the tls-alpn-01 checks in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acme/client.h"
#include "acme/renewer.h"
#include "http/transport/certificates.h"
#include "http/transport/server.h"
#include "support/pebble.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/tls_probe.h"

namespace acme {
namespace {

using namespace std::chrono_literals;
using testing_support::ProbeTls;
using testing_support::TlsProbeOptions;

// The one name that orders, certificates and TLS probes share.
constexpr const char* kName = "site.test";

// A TLS server on a port chosen up front (pebble must know it), whose
// certificates the checks and the renewals change.
class Site {
 public:
  // Starts the server on its own thread and waits up to 10 seconds for it to listen. The port is
  // settled first because it goes both into the settings and, through port(), to pebble.
  Site() : port_(testing_support::FreeLoopbackPort()) {
    certificates_ = std::make_shared<http::Certificates>(dir_.File("chain.pem"), dir_.File("key.pem"));
    router_.NewGroup("", 0).Handle("GET", "/hello", [](http::Request&, http::Response& res) {
      res.Send(200, "text/plain", helpers::Body::Static("hello"));
    });
    http::ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::to_string(port_);
    settings.tls = true;
    settings.threads = 2;
    settings.certificates = certificates_;
    settings.control = control_;
    // The settings are copied into the task because they are local to the constructor, while Serve
    // runs on. The router is used in place through `this`.
    result_ = std::async(std::launch::async, [this, settings] { return http::Serve(settings, router_); });
    control_->WaitUntilListening(10s);
  }
  ~Site() {
    // The server thread uses router_, so it has to be stopped and finished before the members are
    // destroyed.
    control_->Stop();
    result_.get();
  }

  int port() const { return port_; }
  const testing_support::TempDir& dir() const { return dir_; }
  http::Certificates& certificates() { return *certificates_; }

  // Connects the client's challenge steps to the running server: the check's certificate is parsed
  // and stored under its name, then cleared on withdrawal. The lambdas share ownership of the
  // certificates, so they do not depend on the Site object. The token hook is empty because these
  // tests use tls-alpn-01.
  ChallengeHooks Hooks() {
    auto certificates = certificates_;
    return ChallengeHooks{
        .show_certificate = [certificates](const std::string& name, const PemPair& pair) -> helpers::Error {
          auto key = http::CertifiedKey::FromPem(pair.chain, pair.key);
          // A pair that does not parse goes back to the client as an error, and the stored
          // challenge stays unchanged.
          if (!key.ok()) return key.err;
          certificates->SetChallenge(name, key.value);
          return {};
        },
        .show_token = [](const std::string&, const std::string&) {},
        .withdraw = [certificates](const std::string& name,
                                   const std::string&) { certificates->ClearChallenge(name); },
    };
  }

  // The chain and key paths are the ones that certificates_ was made with, so Reload() finds what
  // a renewal wrote. `log` is kept as a bare pointer and must outlive every Renewer made from
  // these settings.
  RenewerSettings Renewal(const testing_support::Pebble& pebble, std::vector<std::string>* log) const {
    RenewerSettings settings;
    settings.client.directory = pebble.directory();
    settings.client.ca_bundle = pebble.ca_bundle();
    settings.client.patience = 30s;
    settings.client.log = [log](const std::string& line) { log->push_back(line); };
    settings.names = {kName};
    settings.chain_file = dir_.File("chain.pem");
    settings.key_file = dir_.File("key.pem");
    settings.account_key_file = dir_.File("account.pem");
    return settings;
  }

 private:
  testing_support::TempDir dir_;
  const int port_;
  std::shared_ptr<http::Certificates> certificates_;
  http::Router router_;
  std::shared_ptr<http::ServerControl> control_ = std::make_shared<http::ServerControl>();
  std::future<helpers::Error> result_;
};

// One client places both orders, so the second also shows that it still works after a refusal.
TEST(PebbleTest, RejectedNoncesAreSentAgainAndARefusedOrderIsAClearError) {
  Site site;
  // Pebble turns down about 30 percent of the nonces, which forces the client to repeat requests;
  // nonce_retries() below shows that it did.
  testing_support::Pebble pebble(
      {.http_port = 0, .tls_port = site.port(), .nonce_reject_percent = 30, .refuse_accounts = false});
  ASSERT_TRUE(pebble.Start()) << pebble.why();
  testing_support::TempDir dir;
  auto key = AccountKey::LoadOrCreate(dir.File("account.pem"));
  ASSERT_TRUE(key.ok());
  std::vector<std::string> log;
  Client client(ClientSettings{.directory = pebble.directory(),
                               .ca_bundle = pebble.ca_bundle(),
                               .email = "owner@site.test",
                               .patience = 30s,
                               .log = [&log](const std::string& line) { log.push_back(line); }},
                *key.value);

  // An IP address stands where a DNS name belongs. The message must name the order as the step
  // that failed, not the account or the check.
  auto refused = client.Obtain({"127.0.0.1"}, ChallengeKind::kTlsAlpn01, site.Hooks());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.err.message().find("refused the order"), std::string::npos) << refused.err.message();

  auto issued = client.Obtain({kName}, ChallengeKind::kTlsAlpn01, site.Hooks());
  ASSERT_TRUE(issued.ok()) << issued.err.message();
  EXPECT_GT(client.nonce_retries(), 0);
  EXPECT_EQ(CheckIssued(issued.value.chain, issued.value.key, {kName}).message(), "");
  // The check's certificate is gone once the order is done.
  EXPECT_EQ(site.certificates().Challenge(kName), nullptr);
}

// What a client with a fresh account key makes of the directory `url`.
helpers::Error obtainFrom(const std::string& url) {
  testing_support::TempDir dir;
  auto key = AccountKey::LoadOrCreate(dir.File("account.pem"));
  if (!key.ok()) return key.err;
  Client client(
      ClientSettings{.directory = url, .ca_bundle = "", .email = "", .patience = 5s, .log = nullptr},
      *key.value);
  // The hooks are empty, as the callers expect the attempt to end before a challenge comes up. The
  // issued value is dropped and the error returned.
  return client.Obtain({kName}, ChallengeKind::kTlsAlpn01, {}).err;
}

// Both addresses must give the same kind of error, but for different reasons: one port has no
// listener, while the other has one that must stay untouched.
TEST(PebbleTest, AnUnreachableOrPlainHttpDirectoryIsAClearError) {
  testing_support::LoopbackListener listener;
  const struct {
    std::string what;
    std::string url;
  } cases[] = {
      {"nothing listens",
       "https://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort()) + "/dir"},
      {"plain HTTP, refused before connecting",
       "http://127.0.0.1:" + std::to_string(listener.port()) + "/dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const helpers::Error e = obtainFrom(c.url);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.message().find("directory unreachable"), std::string::npos) << e.message();
  }
  // This tells a refusal of the http scheme from a failed attempt: had the client connected first,
  // the listener would have noticed.
  EXPECT_FALSE(listener.Contacted());
}

// No Site is needed, because the order never gets as far as a check; tls_port can therefore be 0.
TEST(PebbleTest, ARefusedAccountIsAClearError) {
  testing_support::Pebble pebble(
      {.http_port = 0, .tls_port = 0, .nonce_reject_percent = 0, .refuse_accounts = true});
  ASSERT_TRUE(pebble.Start()) << pebble.why();
  testing_support::TempDir dir;
  auto key = AccountKey::LoadOrCreate(dir.File("account.pem"));
  ASSERT_TRUE(key.ok());
  Client client(ClientSettings{.directory = pebble.directory(),
                               .ca_bundle = pebble.ca_bundle(),
                               .email = "",
                               .patience = 10s,
                               .log = nullptr},
                *key.value);
  auto got = client.Obtain({kName}, ChallengeKind::kTlsAlpn01, {});
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.err.message().find("refused the account"), std::string::npos) << got.err.message();
}

// The first renewal fills an empty directory and the second replaces a certificate in use. Sixteen
// threads keep making TLS requests during the second, so a gap in serving would show up as a
// failed request.
TEST(PebbleTest, ARenewalSwapsTheCertificateUnderLoadWithNoFailedRequest) {
  Site site;
  testing_support::Pebble pebble(
      {.http_port = 0, .tls_port = site.port(), .nonce_reject_percent = 0, .refuse_accounts = false});
  ASSERT_TRUE(pebble.Start()) << pebble.why();
  std::vector<std::string> log;
  // The third argument makes the server read the files again after they change. The fourth reports
  // that there is nothing to serve, which would be a failure in this test.
  Renewer renewer(
      site.Renewal(pebble, &log), site.Hooks(), [&site] { return site.certificates().Reload(); },
      [](const helpers::Error& e) { ADD_FAILURE() << "nothing to serve: " << e.message(); });
  EXPECT_EQ(renewer.DueAt(), 0);  // nothing on disk yet
  ASSERT_EQ(renewer.RenewNow().message(), "");
  EXPECT_GT(renewer.DueAt(), 0);
  // Kept in order to show later that the server really changed certificates.
  const std::string first = ProbeTls(site.port()).der;
  ASSERT_FALSE(first.empty());

  // The served chain ends at pebble's root.
  const std::string root = pebble.Root();
  ASSERT_FALSE(root.empty());
  site.dir().Write("root.pem", root);
  EXPECT_TRUE(testing_support::VerifyChain(site.dir().Read("chain.pem"), root, kName));

  std::atomic<bool> stop{false};
  std::atomic<int> done{0}, failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      TlsProbeOptions options;
      options.server_name = kName;
      options.request = "GET /hello HTTP/1.0\r\nHost: site.test\r\n\r\n";
      // The deadline ends the loop even if `stop` is not set, so a stuck renewal cannot keep the
      // clients running forever.
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!stop && std::chrono::steady_clock::now() < until) {
        // "HTTP/1.1" has 8 characters, so " 200 " at offset 8 is the status itself and not a match
        // elsewhere in the answer.
        const auto got = ProbeTls(site.port(), options);
        (got.ok && got.answer.find(" 200 ") == 8 ? done : failed)++;
      }
    });
  }
  // The pauses before and after the renewal leave time for requests on the old certificate and on
  // the new one.
  std::this_thread::sleep_for(200ms);
  const helpers::Error renewed = renewer.RenewNow();
  std::this_thread::sleep_for(200ms);
  stop = true;
  // The threads hold references to the local counters and to `stop`, so they are joined before the
  // results are read and the locals go away.
  for (auto& client : clients) client.join();

  EXPECT_EQ(renewed.message(), "");
  EXPECT_EQ(failed.load(), 0);
  // With 16 clients, more than 16 answers means that at least one client came back for another
  // request.
  EXPECT_GT(done.load(), 16);
  const std::string second = ProbeTls(site.port()).der;
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_TRUE(testing_support::VerifyChain(site.dir().Read("chain.pem"), root, kName));
}

// A first renewal puts a valid pair on disk. The second one fails at the check, and the files must
// still hold the first pair byte for byte.
TEST(PebbleTest, AFailedRenewalLeavesTheFilesAsTheyWere) {
  Site site;
  testing_support::Pebble pebble(
      {.http_port = 0, .tls_port = site.port(), .nonce_reject_percent = 0, .refuse_accounts = false});
  ASSERT_TRUE(pebble.Start()) << pebble.why();
  std::vector<std::string> log;
  RenewerSettings settings = site.Renewal(pebble, &log);
  {
    // The block ends the first Renewer before another one starts on the same files.
    Renewer renewer(
        settings, site.Hooks(), [&site] { return site.certificates().Reload(); }, nullptr);
    ASSERT_EQ(renewer.RenewNow().message(), "");
  }
  const std::string chain = site.dir().Read("chain.pem");
  const std::string key = site.dir().Read("key.pem");
  // Checks that can't be answered: the authority never validates.
  ChallengeHooks refusing = site.Hooks();
  // The hook reports success without storing a certificate, so the client goes on to the check,
  // which the server then cannot answer.
  refusing.show_certificate = [](const std::string&, const PemPair&) { return helpers::Error(); };
  Renewer renewer(
      settings, refusing, [&site] { return site.certificates().Reload(); }, nullptr);
  EXPECT_FALSE(renewer.RenewNow().ok());
  EXPECT_EQ(site.dir().Read("chain.pem"), chain);
  EXPECT_EQ(site.dir().Read("key.pem"), key);
  // The server must also go on presenting a certificate after the failure.
  EXPECT_EQ(ProbeTls(site.port()).der.empty(), false);
}

}  // namespace
}  // namespace acme
