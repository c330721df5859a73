// A tiny site served on loopback for the server's tests, shared by the
// server_*_test.cc files: the router it serves, a server on its own thread,
// raw exchanges on one connection, and deadlines short enough to see pass.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/transport/server.h"
#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/running_server.h"

namespace http::server_testing {

using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::Loopback;
using testing_support::RawConnection;
using testing_support::RunningServer;
using namespace std::chrono_literals;

// Body limits of the router's groups: the small one is crossed with a few bytes, the large one,
// 65536, has room for the 60000-byte bodies some tests send.
inline constexpr std::size_t kSmallLimit = 8;
inline constexpr std::size_t kLargeLimit = 64 * 1024;

// The tiny site every test serves.
inline std::unique_ptr<Router> MakeRouter() {
  auto router = std::make_unique<Router>();
  router->NewGroup("", kLargeLimit)
      .Handle("GET", "/hello",
              [](Request&, Response& res) {
                // Added twice under one name, since each cookie needs a header line of its own.
                res.AddHeader("Set-Cookie", "a=1");
                res.AddHeader("Set-Cookie", "b=2");
                res.Send(200, "text/plain; charset=utf-8", helpers::Body::Owned("hello world"));
              })
      .Handle("GET", "/static",
              [](Request&, Response& res) { res.Send(200, "text/css", helpers::Body::Static("p{}")); })
      .Handle("GET", "/boom", [](Request&, Response&) { throw std::runtime_error("boom"); })
      .Handle("GET", "/split",
              [](Request&, Response& res) {
                // The line break is there on purpose: the head writer has to drop this header, or
                // the text after the break would reach the client as a Set-Cookie line.
                res.SetHeader("X-Note", "a\r\nSet-Cookie: evil=1");
                res.status = 204;
              })
      .Handle("POST", "/size", [](Request& req, Response& res) {
        // Answers with the number of bytes received, so a test can tell a whole body from a cut
        // one without having it echoed.
        res.Send(200, "text/plain", helpers::Body::Owned(std::to_string(req.body.size())));
      });
  // A route's path is joined to its group's prefix, so this one is reached as /small/echo.
  router->NewGroup("/small", kSmallLimit).Handle("POST", "/echo", [](Request& req, Response& res) {
    res.Send(200, "text/plain", req.body);
  });
  router->NewGroup("/who", kSmallLimit).Handle("GET", "/", [](Request& req, Response& res) {
    // req.remote is the address the server settled on for the client, which behind a trusted proxy
    // is the forwarded one.
    res.Send(200, "text/plain", helpers::Body::Owned(req.remote));
  });
  // Registered for GET alone; a HEAD request for the path is answered from this route too, with
  // the length and no body.
  router->NewGroup("/head", kSmallLimit).Handle("GET", "/", [](Request&, Response& res) {
    res.Send(200, "text/plain", helpers::Body::Static("hello world"));
  });
  // True lets the request through; on false, the response filled in here is the answer. The guard
  // is asked before the body is read, so a client without the header is redirected without sending
  // its upload.
  const Guard pass = [](Request& req, Response& res) {
    if (req.Header("X-Pass") == "yes") return true;
    res.status = 302;
    res.SetHeader("Location", "/login");
    return false;
  };
  router->NewGroup("/guarded", kLargeLimit, {pass}).Handle("POST", "/size", [](Request& req, Response& res) {
    res.Send(200, "text/plain", helpers::Body::Owned(std::to_string(req.body.size())));
  });
  return router;
}

// Serve that should fail at once: its error, or a failure when it serves.
inline helpers::Error ServeExpectingError(const Router& router, ServerSettings settings) {
  auto control = std::make_shared<ServerControl>();
  settings.control = control;
  settings.threads = 1;
  // The lambda holds references to this function's locals, so both ways out call get() and thereby
  // wait for the thread.
  auto result = std::async(std::launch::async, [&] { return Serve(settings, router); });
  // Serve counts as listening if it has not returned within 10 s or if a port was published. Stop
  // has to come before get, which would otherwise wait on a server that goes on serving.
  if (result.wait_for(10s) != std::future_status::ready || control->port() != 0) {
    control->Stop();
    result.get();
    return helpers::Error::Msg("Serve listened instead of failing");
  }
  return result.get();
}

// Sends `request` on one fresh connection and reads until the server
// closes it (or 5 s pass).
inline std::string Exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  // Bounds each recv, so an answer that arrives in pieces restarts the wait.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program. A failed or short send leaves the result empty.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

// Counts overlapping matches too, as each search resumes one byte after the last hit: "aa" is
// found twice in "aaa".
inline int CountOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

// Gives each test a router of its own. As a member of the fixture it outlives a server that the
// test declares as a local.
class ServerTest : public ::testing::Test {
 protected:
  std::string Url(const RunningServer& server, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  std::unique_ptr<Router> router_ = MakeRouter();
};

// Deadlines short enough for tests to see them pass.
inline ServerSettings Hasty() {
  ServerSettings settings = Loopback();
  settings.deadlines.handshake = 300ms;
  settings.deadlines.headers = 300ms;
  settings.deadlines.idle = 300ms;
  settings.deadlines.stall = 300ms;
  // Catches a body that keeps moving, but too slowly, which the stall deadline alone would let
  // pass.
  settings.deadlines.min_progress = 300;
  return settings;
}

// `more` goes in as whole header lines, so each has to end in \r\n. The length is counted from
// `body`; a test that wants a short body cuts the finished text.
inline std::string Post(const std::string& path, const std::string& body, const std::string& more = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         more + "\r\n" + body;
}

}  // namespace http::server_testing
