#include "http/transport/server_control.h"

namespace http {

bool ServerControl::WaitUntilListening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [this] { return listening_ || finished_; });
  return listening_ && !finished_;
}

int ServerControl::port() const {
  std::lock_guard lock(mu_);
  return port_;
}

int ServerControl::plain_port() const {
  std::lock_guard lock(mu_);
  return plain_port_;
}

void ServerControl::Stop() {
  // The stop function is called under the lock so that Finished, and the
  // end of the server it refers to, wait for it.
  std::lock_guard lock(mu_);
  stop_requested_ = true;
  if (stop_) stop_();
}

bool ServerControl::Listening(int port, std::function<void()> stop, int plain_port) {
  std::lock_guard lock(mu_);
  if (stop_requested_) return false;
  listening_ = true;
  port_ = port;
  plain_port_ = plain_port;
  stop_ = std::move(stop);
  changed_.notify_all();
  return true;
}

void ServerControl::Finished() {
  std::lock_guard lock(mu_);
  finished_ = true;
  stop_ = nullptr;
  changed_.notify_all();
}

}  // namespace http
