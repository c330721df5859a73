// ServerControl: a way to watch and stop a running Serve from another
// thread (tests and tools; the server program passes none and serves until
// the process ends).
//
// Shared between the thread that runs Serve and any number of others; every
// member is thread-safe. One control serves one Serve call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace http {

class ServerControl {
 public:
  // Blocks until Serve listens (true), or until it has returned or the
  // timeout has passed (false).
  bool WaitUntilListening(std::chrono::milliseconds timeout);

  // The port actually bound (useful with port "0"); 0 until listening.
  int port() const;
  // The plain-HTTP second port actually bound; 0 when there is none.
  int plain_port() const;

  // Asks Serve to stop; it then returns an empty Error. Harmless before
  // Serve has started (it stops as soon as it listens) and after it ended.
  void Stop();

  // Called by Serve: it listens on `port`, and `stop` ends it. Returns
  // false when a stop was already requested.
  bool Listening(int port, std::function<void()> stop, int plain_port = 0);
  // Called by Serve just before it returns.
  void Finished();

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool listening_ = false;
  bool finished_ = false;
  bool stop_requested_ = false;
  int port_ = 0;
  int plain_port_ = 0;
  std::function<void()> stop_;
};

}  // namespace http
