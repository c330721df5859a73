/*
 * Runs http::Serve on a thread of its own and steers it through a shared control object.
 * WaitListening, port and Stop use that object, and the future carries Serve's final error.
 */
#include "support/running_server.h"

#include <chrono>
#include <utility>

namespace testing_support {

using namespace std::chrono_literals;

RunningServer::RunningServer(const http::Router& router, http::ServerSettings settings)
    : control_(std::make_shared<http::ServerControl>()) {
  settings.control = control_;
  if (settings.threads == 0) settings.threads = 2;
  // The settings are copied but the router is held by reference, so it must outlive this object.
  result_ = std::async(std::launch::async, [&router, settings] { return http::Serve(settings, router); });
}

RunningServer::~RunningServer() { Stop(); }

bool RunningServer::WaitListening(std::string* error) {
  if (control_->WaitUntilListening(10s)) return true;
  // get() empties the future, so a later Stop returns an empty error.
  if (error && result_.valid() && result_.wait_for(0s) == std::future_status::ready) {
    *error = result_.get().message();
  }
  return false;
}

int RunningServer::port() const { return control_->port(); }

helpers::Error RunningServer::Stop() {
  control_->Stop();
  // Lets the destructor call Stop again after an explicit one.
  if (!result_.valid()) return {};
  return result_.get();
}

http::ServerSettings Loopback(std::string host) {
  http::ServerSettings settings;
  settings.host = std::move(host);
  settings.port = "0";
  return settings;
}

}  // namespace testing_support
