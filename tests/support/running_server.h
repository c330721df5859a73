// RunningServer: http::Serve of a router on a thread of its own, for tests
// of the transport. Stopped and joined when destroyed. One test thread owns
// it; the router must outlive it.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "http/transport/server.h"

namespace testing_support {

class RunningServer {
 public:
  // Serves `router` with `settings` (2 threads unless they say otherwise).
  RunningServer(const http::Router& router, http::ServerSettings settings);
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // True once listening; false (with the error, if Serve returned) otherwise.
  bool WaitListening(std::string* error = nullptr);
  int port() const;

  helpers::Error Stop();

 private:
  std::shared_ptr<http::ServerControl> control_;
  std::future<helpers::Error> result_;
};

// Settings that listen on a free port of `host`.
http::ServerSettings Loopback(std::string host = "127.0.0.1");

}  // namespace testing_support
