/*
 * Finds loopback ports by letting the kernel choose one, and offers a listening socket that
 * notices connections. The probing functions close their socket again, so their port is only a
 * hint, while LoopbackListener holds its port until it is destroyed.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

namespace {

// Binds port 0 on the loopback address; returns the port, or -1.
int bindEphemeral(bool ipv6) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int port = -1;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof addr;
    // bind doesn't report the kernel's choice, so getsockname writes the real port over the 0 in
    // addr.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin6_port);
    }
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  close(fd);
  return port;
}

}  // namespace

int FreeLoopbackPort(bool ipv6) {
  const int port = bindEphemeral(ipv6);
  if (port <= 0) throw std::runtime_error("no free loopback port");
  return port;
}

// Any failure counts as no IPv6, whether making the socket or binding it.
bool HaveIpv6Loopback() { return bindEphemeral(/*ipv6=*/true) > 0; }

LoopbackListener::LoopbackListener() {
  // The non-blocking flag is what lets Contacted return at once when nobody has connected.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor doesn't run when a constructor throws, so the socket must be closed here.
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("can't listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { close(fd_); }

std::string LoopbackListener::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool LoopbackListener::Contacted() {
  // The kernel completes connections by itself, so a client is found here even if it connected
  // long before. Each call takes one off the queue: after two clients, two calls return true and
  // the third false.
  const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return false;
  close(conn);
  return true;
}

}  // namespace testing_support
