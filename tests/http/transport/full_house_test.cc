// A full house makes room instead of refusing: connections that wait (in
// their handshake, before their first request, kept alive) of the
// addresses that hold the most give way, and a new address always gets in.
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/transport/connection_limits.h"
#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/raw_connection.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::RawConnection;
using testing_support::RunningServer;

IpAddress ip(const std::string& text) { return *IpAddress::Parse(text); }

TEST(ConnectionLimits, TheShareOfAnAddressBitesOnlyUnderPressure) {
  ConnectionLimits limits(8, 2);
  std::vector<ConnectionLimits::Slot> held;
  for (int i = 0; i < 4; ++i) {
    std::optional<ConnectionLimits::Slot> slot = limits.TryOpen(ip("192.0.2.1"), false);
    ASSERT_TRUE(slot.has_value()) << "a quiet house lets one address take more than its share";
    held.push_back(std::move(*slot));
  }
  EXPECT_EQ(limits.Held(ip("192.0.2.1")), 4u);
  ConnectionLimits::Refusal why = ConnectionLimits::Refusal::kNone;
  EXPECT_FALSE(limits.TryOpen(ip("192.0.2.1"), false, &why)) << "half full: the share bites";
  EXPECT_EQ(why, ConnectionLimits::Refusal::kShare);
  for (int i = 0; i < 4; ++i) held.push_back(*limits.TryOpen(ip("192.0.2." + std::to_string(10 + i)), false));
  EXPECT_FALSE(limits.TryOpen(ip("192.0.2.99"), false, &why));
  EXPECT_EQ(why, ConnectionLimits::Refusal::kFull);
  EXPECT_FALSE(limits.TryOpen(ip("10.0.0.1"), true, &why)) << "a proxy too counts towards the total";
  EXPECT_EQ(why, ConnectionLimits::Refusal::kFull);

  // Past the total, for a client some connection is closed for.
  std::optional<ConnectionLimits::Slot> past = limits.OpenPastTotal(ip("192.0.2.99"), false);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(limits.open(), 9u);
  EXPECT_EQ(limits.Held(ip("192.0.2.99")), 1u);
  std::vector<ConnectionLimits::Slot> more;
  while (std::optional<ConnectionLimits::Slot> s = limits.OpenPastTotal(ip("192.0.2.98"), false)) {
    more.push_back(std::move(*s));
  }
  EXPECT_EQ(limits.open(), 8u + ConnectionLimits::kOvershoot) << "bounded";
  more.clear();
  past.reset();
  held.clear();
  EXPECT_EQ(limits.open(), 0u);
  EXPECT_EQ(limits.Held(ip("192.0.2.1")), 0u);
}

std::unique_ptr<Router> helloRouter() {
  auto router = std::make_unique<Router>();
  router->NewGroup("", 1024).Handle("GET", "/hello", [](Request&, Response& res) {
    res.Send(200, "text/plain", helpers::Body::Static("hello world"));
  });
  return router;
}

// Room for the test's own ends of the connections and the server's.
bool raiseOpenFiles(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

constexpr int kAddresses = 64;
constexpr int kEach = 64;  // within the share of one address

std::string holder(int i) { return "127.0.1." + std::to_string(1 + i % kAddresses); }

class FullHouse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!raiseOpenFiles(12000)) GTEST_SKIP() << "can't open 12,000 files here";
  }

  // A client never seen before: answered, and within a second (tried
  // three times, so that one hiccup of a loaded machine does not decide;
  // a refused newcomer would be refused every time).
  void ExpectNewcomerServed(const std::string& url, int n, const FetchOptions& base = {}) {
    FetchOptions options = base;
    options.timeout_ms = 1000;
    options.local_address = "127.0.2." + std::to_string(1 + n);
    testing_support::FetchResult got;
    for (int attempt = 0; attempt < 3 && got.status != 200; ++attempt) {
      got = Fetch("GET", url + "/hello", {}, {}, options);
    }
    EXPECT_EQ(got.status, 200) << "newcomer " << n << ": " << got.error;
  }
};

TEST_F(FullHouse, IdleConnectionsFromSixtyFourAddressesMakeRoomForNewOnes) {
  const auto router = helloRouter();
  RunningServer server(*router, testing_support::Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
  std::vector<RawConnection> idle;
  int newcomers = 0;
  // 4,096 kept-alive connections that asked once and wait, and new
  // addresses while they pile up and after.
  for (int i = 0; i < kAddresses * kEach; ++i) {
    idle.emplace_back(server.port(), holder(i));
    ASSERT_TRUE(idle.back().Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.back().ReadUntil("hello world", 2s)) << "connection " << i;
    if (i % 512 == 511) ExpectNewcomerServed(url, newcomers++);
  }
  for (int i = 0; i < 8; ++i) ExpectNewcomerServed(url, newcomers++);
  // Those that made room were the idle ones; the rest still serve.
  int closed = 0;
  std::this_thread::sleep_for(200ms);
  for (RawConnection& conn : idle) {
    char byte;
    closed += recv(conn.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? 1 : 0;
  }
  EXPECT_GE(closed, 1);
  EXPECT_LE(closed, newcomers + static_cast<int>(ConnectionLimits::kOvershoot));
}

TEST_F(FullHouse, SilentTlsHandshakesMakeRoomForNewAddresses) {
  testing_support::TempDir dir;
  testing_support::WriteLocalhostKeyPair(dir, "chain.pem", "key.pem");
  const auto router = helloRouter();
  ServerSettings settings = testing_support::Loopback();
  settings.tls = true;
  settings.chain_file = dir.File("chain.pem");
  settings.key_file = dir.File("key.pem");
  RunningServer server(*router, settings);
  ASSERT_TRUE(server.WaitListening());
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
  FetchOptions trust;
  trust.cacert = dir.File("chain.pem");
  std::vector<RawConnection> silent;
  int newcomers = 0;
  for (int i = 0; i < kAddresses * kEach; ++i) {
    silent.emplace_back(server.port(), holder(i));
    ASSERT_TRUE(silent.back().ok()) << "connection " << i;
    if (i % 512 == 511) ExpectNewcomerServed(url, newcomers++, trust);
  }
  for (int i = 0; i < 8; ++i) ExpectNewcomerServed(url, newcomers++, trust);
}

}  // namespace
}  // namespace http
