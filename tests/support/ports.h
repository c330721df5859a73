// Loopback ports for tests.
//
// FreeLoopbackPort asks the kernel for a port that is free right now on
// 127.0.0.1 (or ::1), by binding port 0 and closing again. Another process
// may take it before the caller binds it: prefer letting a server bind port
// "0" and report its port, where the server supports that. Throws
// std::runtime_error when no socket can be made (a broken test machine).
#pragma once

#include <string>

namespace testing_support {

int FreeLoopbackPort(bool ipv6 = false);

// True when this machine can bind ::1.
bool HaveIpv6Loopback();

// A socket listening on a port of 127.0.0.1 for as long as it lives, which
// never answers: a port nobody else can bind meanwhile, and an address for
// runs that must send nothing. Throws std::runtime_error when it can't
// listen. Not thread-safe: one test thread owns it.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;

  // True when some client has connected since the last call; never waits.
  bool Contacted();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
