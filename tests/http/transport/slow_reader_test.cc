// Answers progress or go: a client that reads an answer too slowly is cut
// off after one window, whatever the answer's size, and slow readers
// together hold little of the kernel's memory.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_connection.h"
#include "support/running_server.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing_support::RawConnection;
using testing_support::RunningServer;

constexpr std::size_t kPictureBytes = 8 << 20;

const std::string& Picture() {
  static const std::string bytes(kPictureBytes, 'p');
  return bytes;
}

std::unique_ptr<Router> PictureRouter() {
  auto router = std::make_unique<Router>();
  router->NewGroup("", 1024).Handle("GET", "/picture", [](Request&, Response& res) {
    res.Send(200, "image/jpeg", helpers::Body::Static(Picture()));
  });
  return router;
}

// Windows of a second, so that a test sees several pass.
ServerSettings Quick() {
  ServerSettings settings = testing_support::Loopback();
  settings.deadlines.stall = 1000ms;
  settings.deadlines.min_progress = 16 * 1024;
  settings.max_connections_per_client = 1000;
  return settings;
}

// The server's established connections on `port` (to `peer_port` only,
// when given) from the kernel's table of TCP sockets: how many, and the
// bytes they have queued to send. Other sockets of the machine may use the
// same port number as their own end, so only the server's are counted.
struct ServerSockets {
  int count = 0;
  std::uint64_t queued = 0;
};

ServerSockets ServerSocketsOn(int port, int peer_port = 0) {
  ServerSockets out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    unsigned local_port = 0;
    unsigned remote_port = 0;
    unsigned state = 0;
    unsigned long tx = 0;
    if (std::sscanf(line.c_str(), " %*d: %*8x:%4x %*8x:%4x %2x %8lx", &local_port, &remote_port, &state,
                    &tx) != 4) {
      continue;
    }
    if (static_cast<int>(local_port) != port || state != 0x01) continue;  // 01: established
    if (peer_port != 0 && static_cast<int>(remote_port) != peer_port) continue;
    ++out.count;
    out.queued += tx;
  }
  return out;
}

int LocalPort(const RawConnection& conn) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(conn.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

// The kernel's lines for the sockets on `port`, to show what stayed.
std::string TcpLines(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string out;
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X ", static_cast<unsigned>(port));
  for (std::string line; std::getline(in, line);) {
    if (line.find(hex) != std::string::npos) out += line + "\n";
  }
  return out;
}

std::string GetPicture() { return "GET /picture HTTP/1.1\r\nHost: x\r\n\r\n"; }

void ShrinkReceiveBuffer(const RawConnection& conn) {
  const int bytes = 4096;
  setsockopt(conn.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

TEST(SlowReaders, AReaderOfFiveBytesASecondIsCutAfterAWindow) {
  const auto router = PictureRouter();
  RunningServer server(*router, Quick());
  ASSERT_TRUE(server.WaitListening());
  RawConnection reader(server.port());
  ShrinkReceiveBuffer(reader);
  ASSERT_TRUE(reader.Send(GetPicture()));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(ServerSocketsOn(server.port(), LocalPort(reader)).count, 1) << TcpLines(server.port());
  // 5 bytes a second, until the server has let go of the connection (the
  // reader itself would first read what reached it before the reset).
  std::size_t got = 0;
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() - started < 15s) {
    char buf[5];
    const ssize_t n = recv(reader.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got += static_cast<std::size_t>(n);
    for (int i = 0; i < 10 && !cut; ++i) {
      cut = ServerSocketsOn(server.port(), LocalPort(reader)).count == 0;
      std::this_thread::sleep_for(100ms);
    }
  }
  const auto held = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(cut) << "still served after " << got << " bytes: " << TcpLines(server.port());
  // The size-based deadline of old gave this answer 1 s + 8 MiB / 16 KiB/s.
  EXPECT_LT(held, 10s) << "a few windows at most";
  EXPECT_GE(held, 900ms) << "one window at least: the answer's first bytes went at once";

  // A reader that keeps reading gets the whole answer: its last bytes lie
  // past the body's size, behind the head.
  RawConnection fast(server.port());
  ASSERT_TRUE(fast.Send(GetPicture()));
  EXPECT_TRUE(fast.ReadUntil(std::string(64, 'p'), 10s, kPictureBytes));
}

TEST(SlowReaders, ManyHoldLittleSocketMemory) {
  const auto router = PictureRouter();
  ServerSettings settings = Quick();
  settings.deadlines.stall = 5000ms;  // they stay while the test measures
  RunningServer server(*router, settings);
  ASSERT_TRUE(server.WaitListening());
  // The 300 readers, each asking for 8 MiB and reading nothing.
  std::vector<RawConnection> readers;
  for (int i = 0; i < 300; ++i) {
    readers.emplace_back(server.port(), "127.0.0." + std::to_string(2 + i % 200));
    ShrinkReceiveBuffer(readers.back());
    ASSERT_TRUE(readers.back().Send(GetPicture()));
  }
  // Let the server fill what it may.
  std::uint64_t queued = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    queued = std::max(queued, ServerSocketsOn(server.port()).queued);
  }
  EXPECT_GT(queued, 300u * 4096) << "the answers were sent";
  EXPECT_LT(queued, 64ull << 20) << queued / (1 << 20) << " MiB queued";
}

}  // namespace
}  // namespace http
