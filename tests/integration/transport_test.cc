// The real server under the loads that used to take it down: floods of
// silent connections (plain and TLS), anonymous large bodies, pipelined
// writes, malformed requests, and clients behind a reverse proxy.
//
// Floods come from other loopback addresses (127.0.0.2 and up) than the
// normal client (127.0.0.1): the server gives each address its share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/site_probe.h"
#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/raw_connection.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::CountOf;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::FetchResult;
using testing_support::RawConnection;
using testing_support::ServerProcess;
using testing_support::SiteOptions;

constexpr int kShare = 64;  // the server's connections per client address

// Room for a flood's sockets in this process.
void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// `per_address` silent connections from each of `addresses` loopback
// addresses from 127.0.0.2 up (from 127.0.1.2 up for more than 32).
std::vector<RawConnection> Flood(int port, int addresses, int per_address) {
  raiseFileLimit();
  std::vector<RawConnection> flood;
  flood.reserve(static_cast<std::size_t>(addresses * per_address));
  for (int a = 0; a < addresses; ++a) {
    const std::string from = (addresses > 32 ? "127.0.1." : "127.0.0.") + std::to_string(2 + a);
    for (int i = 0; i < per_address; ++i) flood.emplace_back(port, from);
  }
  return flood;
}

// A normal client's answer within 1 s, tried a few times so that one
// scheduling hiccup of a loaded machine does not decide.
FetchResult promptAnswer(const std::string& url, FetchOptions options = {}) {
  options.timeout_ms = 1000;
  FetchResult got;
  for (int attempt = 0; attempt < 3; ++attempt) {
    got = Fetch("GET", url, {}, {}, options);
    if (got.status == 200) break;
  }
  return got;
}

// A value of /proc/PID/status in kB, or -1.
long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

TEST(Transport, AFloodOfSilentConnectionsLeavesRoomForOthers) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::vector<RawConnection> flood = Flood(server.port(), 4, 2 * kShare);
  const FetchResult home = promptAnswer(url + "/");
  EXPECT_EQ(home.status, 200) << home.error;
  EXPECT_TRUE(server.Running());
}

TEST(Transport, AFloodOfSilentTlsHandshakesLeavesRoomForOthers) {
  ServerProcess server;
  testing_support::WriteLocalhostKeyPair(server.work(), "c.pem", "k.pem");
  SiteOptions site;
  site.env_file = {{"SSL_MODE", "ON"}, {"CHAIN", "c.pem"}, {"KEY", "k.pem"}};
  server.StartSite(site);
  const std::vector<RawConnection> flood = Flood(server.port(), 4, 2 * kShare);
  FetchOptions trusting;
  trusting.cacert = server.work().File("c.pem");
  const FetchResult home = promptAnswer("https://localhost:" + std::to_string(server.port()) + "/", trusting);
  EXPECT_EQ(home.status, 200) << home.error;
}

TEST(Transport, AnonymousLargeBodiesAreNeverHeldInMemory) {
  constexpr std::size_t kMiB = 1 << 20;
  constexpr long kBoundKb = 64 * 1024;  // above idle
  ServerProcess server;
  const std::string url = server.StartSite();
  ASSERT_EQ(Fetch("GET", url + "/").status, 200);
  const long idle_kb = statusKb(server.pid(), "VmRSS");
  ASSERT_GT(idle_kb, 0);

  // 8 × 60 MiB to a guarded route, and 16 logins of just under 1 MiB
  // that stall one byte short, all at once.
  const std::string chunk(kMiB, 'x');
  std::vector<RawConnection> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.emplace_back(server.port());
    uploads.back().Send(
        "POST /admin/panel HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(60 * kMiB) + "\r\n\r\n");
  }
  std::vector<RawConnection> logins;
  for (int i = 0; i < 16; ++i) {
    logins.emplace_back(server.port());
    logins.back().Send(
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(kMiB) + "\r\n\r\n");
    logins.back().Send(std::string_view(chunk).substr(0, kMiB - 1));
  }
  for (int round = 0; round < 20; ++round) {
    for (RawConnection& upload : uploads) upload.SendSome(chunk);
    std::this_thread::sleep_for(20ms);
  }
  const long peak_kb = statusKb(server.pid(), "VmHWM");
  EXPECT_LT(peak_kb - idle_kb, kBoundKb) << "idle " << idle_kb << " kB, peak " << peak_kb << " kB";

  // The guard answered before the bodies came.
  for (RawConnection& upload : uploads) {
    EXPECT_TRUE(upload.ReadUntil("\r\n\r\n")) << upload.received();
    EXPECT_THAT(upload.received(), testing::StartsWith("HTTP/1.1 302 Found\r\n"));
  }
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
}

TEST(Transport, ThirtyTwoPipelinedWritesAreAllAcknowledged) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string token = probe::Login(url);
  ASSERT_FALSE(token.empty());
  const long before = probe::RowCounts(server.work().File("sqlite.db"))["menu"];

  std::string requests;
  for (int i = 0; i < 32; ++i) {
    const std::string body = R"({"link":"/pipelined-)" + std::to_string(i) + R"(","text":"pipelined )" +
                             std::to_string(i) + R"("})";
    requests +=
        "POST /admin/menu HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nCookie: X-Server-Auth=" +
        token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  RawConnection conn(server.port());
  ASSERT_TRUE(conn.Send(requests));
  std::size_t at = 0;
  int acknowledged = 0;
  while (acknowledged < 32 && conn.ReadUntil("HTTP/1.1 ", 10s, at)) {
    at = conn.received().find("HTTP/1.1 ", at);
    if (conn.received().compare(at, 13, "HTTP/1.1 200 ") == 0) ++acknowledged;
    at += 9;
  }
  EXPECT_EQ(acknowledged, 32) << conn.received().substr(0, 500);
  EXPECT_EQ(probe::RowCounts(server.work().File("sqlite.db"))["menu"], before + acknowledged);
}

TEST(Transport, MalformedRequestsGetBadRequest) {
  ServerProcess server;
  server.StartSite();
  for (const std::string request :
       {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "\x16\x03\x01\x02\x00\x01\r\n\r\n"}) {
    SCOPED_TRACE(request);
    const probe::RawAnswer r = probe::RawExchange(server.port(), request);
    EXPECT_EQ(r.status, 400) << r.head;
  }
  EXPECT_EQ(probe::RawGet(server.port(), "/").status, 200);
}

TEST(Transport, ExpectContinueIsAnswered) {
  ServerProcess server;
  server.StartSite();
  const std::string body = std::string(R"({"username":")") + testing_support::kSiteUsername +
                           R"(","password":")" + testing_support::kSitePassword + R"("})";
  RawConnection conn(server.port());
  ASSERT_TRUE(
      conn.Send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Expect: 100-continue\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n"));
  ASSERT_TRUE(conn.ReadUntil("\r\n\r\n", 5s));
  EXPECT_EQ(conn.received(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send(body));
  ASSERT_TRUE(conn.ReadUntil("\r\n\r\n", 5s, 25));
  EXPECT_THAT(conn.received().substr(25), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(conn.received(), HasSubstr("X-Server-Auth="));
}

TEST(Transport, OneAddressGetsItsShareOfConnections) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const std::string get = "GET /api/v1/cdn/custom.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<RawConnection> held;
  // A quiet house lets one address (many readers behind a carrier's)
  // hold more than its share.
  for (int i = 0; i < kShare + 8; ++i) {
    held.emplace_back(server.port(), "127.0.0.2");
    ASSERT_TRUE(held.back().Send(get));
    ASSERT_TRUE(held.back().ReadUntil("HTTP/1.1 200 OK\r\n")) << "connection " << i;
  }
  // Once the house is half full (of the 4,096 places), the share bites.
  const std::vector<RawConnection> others = Flood(server.port(), 33, 62);
  std::this_thread::sleep_for(1s);  // until the server has taken them all in
  RawConnection over(server.port(), "127.0.0.2");
  over.Send(get);
  EXPECT_TRUE(over.WaitClosed());
  EXPECT_EQ(over.received(), "") << "one address was served past its share under pressure";
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
}

TEST(Transport, ATrustedProxyNamesTheClient) {
  ServerProcess server;
  SiteOptions site;
  site.env_file = {{"TRUSTED_PROXIES", "127.0.0.3"}};
  server.StartSite(site);
  const auto get = [&](const std::string& from, const std::string& forwarded) {
    RawConnection conn(server.port(), from);
    conn.Send("GET /blog HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Forwarded-For: " + forwarded +
              "\r\n\r\n");
    conn.WaitClosed();
    return conn.received().rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  };
  ASSERT_TRUE(get("127.0.0.3", "203.0.113.9"));
  EXPECT_TRUE(server.WaitForStdout("\n203.0.113.9 - - [")) << server.Stdout();
  ASSERT_TRUE(get("127.0.0.4", "198.51.100.4"));
  EXPECT_TRUE(server.WaitForStdout("\n127.0.0.4 - - [")) << server.Stdout();
  EXPECT_THAT(server.Stdout(), Not(HasSubstr("198.51.100.4")));

  // The proxy has no share of its own: all its clients come through it.
  std::vector<RawConnection> held;
  for (int i = 0; i < kShare + 8; ++i) {
    held.emplace_back(server.port(), "127.0.0.3");
    ASSERT_TRUE(held.back().Send("GET /api/v1/cdn/custom.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(held.back().ReadUntil("HTTP/1.1 200 OK\r\n")) << "proxy connection " << i;
  }
}

TEST(Transport, AnUnreadableProxyListIsFatal) {
  ServerProcess server;
  SiteOptions site;
  site.env_file = {{"TRUSTED_PROXIES", "10.0.0.1, proxy.example"}};
  EXPECT_THROW(server.StartSite(site), std::runtime_error);
  EXPECT_THAT(server.Stderr(), HasSubstr("TRUSTED_PROXIES: \"proxy.example\" is not an IP address"));
}

}  // namespace
