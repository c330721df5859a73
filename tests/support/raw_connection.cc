/*
 * Drives a plain IPv4 TCP socket by hand, with sends that bypass any HTTP library and reads that
 * gather in one growing buffer. The constructor leaves the descriptor at -1 on failure, and the
 * other methods check for that. ReadUntil and WaitClosed turn their timeout into a deadline and
 * call readSome with the time left, which appends bytes or notes that the peer has closed.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

bool makeAddress(const std::string& text, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

}  // namespace

RawConnection::RawConnection(int port, const std::string& from, const std::string& to) {
  sockaddr_in source{};
  sockaddr_in target{};
  // Source port 0 lets the kernel choose one, so just the address is fixed.
  if (!makeAddress(from, 0, source) || !makeAddress(to, port, target)) return;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  timeval timeout{5, 0};
  // On Linux this limit covers connect as well as each blocking send, so neither can hang a test
  // for good.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return;
  }
  // Set last, so ok() is true only for a connected socket.
  fd_ = fd;
}

RawConnection::~RawConnection() { Close(); }

// The moved-from object is left with -1, so its destructor doesn't close the descriptor that moved
// here.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), in_(std::move(other.in_)), closed_(other.closed_) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten while open.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    in_ = std::move(other.in_);
    closed_ = other.closed_;
  }
  return *this;
}

// The received bytes and closed_ stay as they are: closed_ tells of the peer's end, not of this
// call.
void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could kill the
    // test program.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Part of the bytes may already have gone out when this returns false.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t RawConnection::SendSome(std::string_view bytes) {
  if (fd_ < 0) return 0;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // With MSG_DONTWAIT a full socket buffer gives an error at once, which ends the loop with the
    // count so far.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

bool RawConnection::readSome(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A negative timeout would wait without end, so the callers pass positive ones. An interrupted
  // poll also returns false, and their loops try again.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[16384];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  // 0 is an orderly close and a negative value an error such as a reset; both end reading for
  // good.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  in_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool RawConnection::ReadUntil(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Checked before the deadline, so text that is already here is found even with a zero timeout.
    // Searching the whole buffer also finds text split between two reads.
    if (in_.size() >= from && in_.find(text, from) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || closed_ || fd_ < 0) return false;
    readSome(left);
  }
}

bool RawConnection::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_ && fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    readSome(left);
  }
  // After the object's own Close() the loop doesn't run, and the answer is whether the peer had
  // closed before.
  return closed_;
}

int CountOf(std::string_view haystack, std::string_view needle) {
  int count = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
    ++count;
  return count;
}

}  // namespace testing_support
