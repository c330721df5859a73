// RawConnection: a TCP connection to a loopback port, from a chosen loopback
// source address (any of 127.0.0.0/8), for tests that send bytes curl
// would tidy up or refuse to send, or that hold connections open.
//
// Every read is bounded by its timeout; nothing throws: a connection that
// could not be made is !ok() and reads and sends on it fail. Move-only; one
// thread owns a connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testing_support {

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port` (or `to`) from `from`.
  explicit RawConnection(int port, const std::string& from = "127.0.0.1",
                         const std::string& to = "127.0.0.1");
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(std::string_view bytes);
  // Sends what the socket takes without waiting: the bytes sent.
  std::size_t SendSome(std::string_view bytes);

  // Reads until what came in (kept across calls, see received()) holds
  // `text` after `from`, the peer closes or resets, or `timeout` passes.
  // True when `text` came.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                 std::size_t from = 0);
  // Reads until the peer closes or resets (true) or `timeout` passes.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  const std::string& received() const { return in_; }
  bool closed() const { return closed_; }

  void Close();

 private:
  // One read of what is there within `timeout`; false when nothing came.
  bool readSome(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string in_;
  bool closed_ = false;
};

// How often `needle` occurs in `haystack`.
int CountOf(std::string_view haystack, std::string_view needle);

}  // namespace testing_support
