#include "http/transport/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/ports.h"
#include "support/raw_connection.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::Loopback;
using testing_support::RawConnection;
using testing_support::RunningServer;
using namespace std::chrono_literals;

constexpr std::size_t kSmallLimit = 8;
constexpr std::size_t kLargeLimit = 64 * 1024;

// The tiny site every test serves.
std::unique_ptr<Router> MakeRouter() {
  auto router = std::make_unique<Router>();
  router->NewGroup("", kLargeLimit)
      .Handle("GET", "/hello",
              [](Request&, Response& res) {
                res.AddHeader("Set-Cookie", "a=1");
                res.AddHeader("Set-Cookie", "b=2");
                res.Send(200, "text/plain; charset=utf-8", Body::Owned("hello world"));
              })
      .Handle("GET", "/static",
              [](Request&, Response& res) { res.Send(200, "text/css", Body::Static("p{}")); })
      .Handle("GET", "/boom", [](Request&, Response&) { throw std::runtime_error("boom"); })
      .Handle("GET", "/split",
              [](Request&, Response& res) {
                res.SetHeader("X-Note", "a\r\nSet-Cookie: evil=1");
                res.status = 204;
              })
      .Handle("POST", "/size", [](Request& req, Response& res) {
        res.Send(200, "text/plain", Body::Owned(std::to_string(req.body.size())));
      });
  router->NewGroup("/small", kSmallLimit).Handle("POST", "/echo", [](Request& req, Response& res) {
    res.Send(200, "text/plain", req.body);
  });
  router->NewGroup("/who", kSmallLimit).Handle("GET", "/", [](Request& req, Response& res) {
    res.Send(200, "text/plain", Body::Owned(req.remote));
  });
  router->NewGroup("/head", kSmallLimit).Handle("GET", "/", [](Request&, Response& res) {
    res.Send(200, "text/plain", Body::Static("hello world"));
  });
  const Guard pass = [](Request& req, Response& res) {
    if (req.Header("X-Pass") == "yes") return true;
    res.status = 302;
    res.SetHeader("Location", "/login");
    return false;
  };
  router->NewGroup("/guarded", kLargeLimit, {pass}).Handle("POST", "/size", [](Request& req, Response& res) {
    res.Send(200, "text/plain", Body::Owned(std::to_string(req.body.size())));
  });
  return router;
}

// Serve that should fail at once: its error, or a failure when it serves.
helpers::Error ServeExpectingError(const Router& router, ServerSettings settings) {
  auto control = std::make_shared<ServerControl>();
  settings.control = control;
  settings.threads = 1;
  auto result = std::async(std::launch::async, [&] { return Serve(settings, router); });
  if (result.wait_for(10s) != std::future_status::ready || control->port() != 0) {
    control->Stop();
    result.get();
    return helpers::Error::Msg("Serve listened instead of failing");
  }
  return result.get();
}

// Sends `request` on one fresh connection and reads until the server
// closes it (or 5 s pass).
std::string Exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

int CountOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

class ServerTest : public ::testing::Test {
 protected:
  std::string Url(const RunningServer& server, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  std::unique_ptr<Router> router_ = MakeRouter();
};

TEST_F(ServerTest, AnswersWithHeadersAndBody) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());

  const auto hello = Fetch("GET", Url(server, "/hello"));
  ASSERT_EQ(hello.error, "");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hello world");
  EXPECT_EQ(hello.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(hello.Header("Content-Length"), "11");
  EXPECT_EQ(hello.Headers("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));

  const auto css = Fetch("GET", Url(server, "/static"));
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "p{}");

  const auto missing = Fetch("GET", Url(server, "/nope"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
}

TEST_F(ServerTest, HeaderValuesCantSplitTheAnswer) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const auto got = Fetch("GET", Url(server, "/split"));
  EXPECT_EQ(got.status, 204);
  EXPECT_EQ(got.Header("Set-Cookie"), std::nullopt);
  EXPECT_EQ(got.Header("X-Note"), std::nullopt);
}

TEST_F(ServerTest, AnswersFourPipelinedRequestsOnOneConnection) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string got = Exchange(server.port(), get + get + get + last);
  EXPECT_EQ(CountOf(got, "HTTP/1.1 200 OK\r\n"), 4) << got;
  EXPECT_EQ(CountOf(got, "hello world"), 4);
}

TEST_F(ServerTest, HandlerThatThrowsGets500AndTheConnectionLivesOn) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string got = Exchange(server.port(),
                                   "GET /boom HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto error_at = got.find("HTTP/1.1 500 Internal Server Error\r\n");
  const auto ok_at = got.find("HTTP/1.1 200 OK\r\n");
  ASSERT_NE(error_at, std::string::npos) << got;
  ASSERT_NE(ok_at, std::string::npos) << got;
  EXPECT_LT(error_at, ok_at);
  EXPECT_NE(got.substr(error_at, ok_at - error_at).find("Content-Length: 0\r\n"), std::string::npos) << got;

  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);
}

TEST_F(ServerTest, BodyLimits) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());

  const auto fits = Fetch("POST", Url(server, "/small/echo"), {}, std::string(kSmallLimit, 'x'));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, std::string(kSmallLimit, 'x'));

  // over its group's limit, within the transport's: the router answers
  const auto over_group = Fetch("POST", Url(server, "/small/echo"), {}, std::string(kSmallLimit + 1, 'x'));
  EXPECT_EQ(over_group.status, 413);

  const auto large = Fetch("POST", Url(server, "/size"), {}, std::string(kLargeLimit, 'x'));
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body, std::to_string(kLargeLimit));

  // over the largest limit: refused all the same, and the server serves on
  const auto over_all = Fetch("POST", Url(server, "/size"), {}, std::string(kLargeLimit + 1, 'x'));
  EXPECT_EQ(over_all.status, 413) << over_all.body;

  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);
}

TEST_F(ServerTest, StopReturnsNoError) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const int port = server.port();
  EXPECT_TRUE(server.Stop().ok());
  EXPECT_EQ(Fetch("GET", "http://127.0.0.1:" + std::to_string(port) + "/hello").status, 0);
}

TEST_F(ServerTest, StopBeforeListeningReturnsAtOnce) {
  ServerSettings settings = Loopback();
  settings.control = std::make_shared<ServerControl>();
  settings.control->Stop();
  auto result = std::async(std::launch::async, [&] { return Serve(settings, *router_); });
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get().ok());
  EXPECT_FALSE(settings.control->WaitUntilListening(0ms));
}

TEST_F(ServerTest, PortInUseIsAnError) {
  // Hold a listening socket on the port first.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  ServerSettings settings = Loopback();
  settings.port = port;
  const helpers::Error err = ServeExpectingError(*router_, settings);
  close(fd);
  EXPECT_EQ(err.message(), "listen tcp 127.0.0.1:" + port + ": bind: Address already in use");
}

TEST_F(ServerTest, UnusableAddressesAreErrors) {
  const struct {
    std::string host;
    std::string port;
    std::string want;  // the start of the message
  } cases[] = {
      {"192.0.2.1", "0", "listen tcp 192.0.2.1:0: bind: "},  // not on this machine
      {"127.0.0.1", "no-such-service", "listen tcp 127.0.0.1:no-such-service: lookup 127.0.0.1: "},
      {"127.0.0.1", "", "listen tcp 127.0.0.1:: missing port"},
      {"[::1]", "0", "listen tcp [[::1]]:0: lookup [::1]: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port);
    ServerSettings settings = Loopback(c.host);
    settings.port = c.port;
    const helpers::Error err = ServeExpectingError(*router_, settings);
    EXPECT_EQ(err.message().rfind(c.want, 0), 0u) << err.message();
  }
}

TEST_F(ServerTest, ListensOnAHostName) {
  RunningServer server(*router_, Loopback("localhost"));
  std::string error;
  ASSERT_TRUE(server.WaitListening(&error)) << error;
  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);
}

TEST_F(ServerTest, ListensOnABareIpv6Literal) {
  if (!testing_support::HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  RunningServer server(*router_, Loopback("::1"));
  std::string error;
  ASSERT_TRUE(server.WaitListening(&error)) << error;
  const auto got = Fetch("GET", "http://[::1]:" + std::to_string(server.port()) + "/hello");
  EXPECT_EQ(got.status, 200) << got.error;
  EXPECT_EQ(got.body, "hello world");
}

// Deadlines short enough for tests to see them pass.
ServerSettings Hasty() {
  ServerSettings settings = Loopback();
  settings.deadlines.handshake = 300ms;
  settings.deadlines.headers = 300ms;
  settings.deadlines.idle = 300ms;
  settings.deadlines.stall = 300ms;
  settings.deadlines.min_rate = 1000;
  return settings;
}

std::string Post(const std::string& path, const std::string& body, const std::string& more = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         more + "\r\n" + body;
}

TEST_F(ServerTest, MalformedRequestsGetAnAnswerAndAClose) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string next = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    std::string name;
    std::string request;
    std::string want;  // the status line
  } cases[] = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"HTTP/1.1 without Host", "GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"two Hosts", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a line without a colon", "GET /hello HTTP/1.1\r\nHost: x\r\nNo colon\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"two lengths", "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"length and chunked",
       "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"broken chunk", "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"another version", "GET /hello HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a later minor version", "GET /hello HTTP/1.2\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\n"},
      {"a huge head", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"an unknown expectation", "GET /hello HTTP/1.1\r\nHost: x\r\nExpect: miracles\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.Send(c.request + next));
    EXPECT_TRUE(conn.WaitClosed()) << "the connection stays open";
    EXPECT_EQ(conn.received().rfind(c.want, 0), 0u) << conn.received().substr(0, 200);
    // The request after it is never served.
    EXPECT_EQ(CountOf(conn.received(), "HTTP/1.1 "), 1) << conn.received().substr(0, 400);
  }
  // HTTP/1.0 needs no Host.
  EXPECT_EQ(Exchange(server.port(), "GET /hello HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(ServerTest, ThirtyTwoPipelinedRequestsAreAllAnsweredInOrder) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  std::string requests;
  for (int i = 1; i <= 32; ++i) requests += Post("/size", std::string(static_cast<std::size_t>(i), 'b'));
  requests += "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string got = Exchange(server.port(), requests);
  std::size_t at = 0;
  for (int i = 1; i <= 32; ++i) {
    const std::string want =
        "Content-Length: " + std::to_string(std::to_string(i).size()) + "\r\n\r\n" + std::to_string(i);
    at = got.find(want, at);
    ASSERT_NE(at, std::string::npos) << "answer " << i << " missing or out of order:\n"
                                     << got.substr(0, 2000);
  }
  EXPECT_NE(got.find("hello world", at), std::string::npos);
  EXPECT_EQ(CountOf(got, "HTTP/1.1 200 OK\r\n"), 33);
}

TEST_F(ServerTest, BodiesThatWontBeTakenAreRefusedBeforeTheyAreSent) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const struct {
    std::string name;
    std::string head;
    std::string want;
  } cases[] = {
      {"over the route's limit", "POST /small/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"a guarded route without a pass",
       "POST /guarded/size HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /login\r\n"},
      {"no such route", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n",
       "HTTP/1.1 404 "},
      {"chunked over the limit",
       "POST /small/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "20\r\n" +
           std::string(32, 'c') + "\r\n",
       "HTTP/1.1 413 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.Send(c.head));  // and never the body
    ASSERT_TRUE(conn.ReadUntil("\r\n\r\n"));
    EXPECT_EQ(conn.received().rfind(c.want, 0), 0u) << conn.received();
    EXPECT_NE(conn.received().find("Connection: close\r\n"), std::string::npos) << conn.received();
    EXPECT_TRUE(conn.WaitClosed());
  }
  // With the pass, the same body is read and served.
  RawConnection conn(server.port());
  ASSERT_TRUE(conn.Send(Post("/guarded/size", std::string(60000, 'b'), "X-Pass: yes\r\n")));
  EXPECT_TRUE(conn.ReadUntil("\r\n\r\n60000"));
}

TEST_F(ServerTest, ChunkedBodiesArriveWhole) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string got = Exchange(server.port(),
                                   "POST /small/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                   "Connection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 5), "abcde");
}

TEST_F(ServerTest, ExpectContinueIsAnsweredOnceTheHeadIsChecked) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  {
    RawConnection conn(server.port());
    ASSERT_TRUE(
        conn.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n"));
    ASSERT_TRUE(conn.ReadUntil("\r\n\r\n"));
    EXPECT_EQ(conn.received(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(conn.Send("hello"));
    EXPECT_TRUE(conn.ReadUntil("Content-Length: 1\r\n\r\n5")) << conn.received();
  }
  {
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.Send(
        "POST /small/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(conn.ReadUntil("\r\n\r\n"));
    EXPECT_EQ(conn.received().rfind("HTTP/1.1 413 ", 0), 0u) << conn.received();
  }
}

TEST_F(ServerTest, HeadAnswersCarryTheLengthButNoBody) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string got = Exchange(server.port(),
                                   "HEAD /head HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "HEAD /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "GET /static HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(
      got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nHTTP/1.1 404 ", 0),
      0u)
      << got;
  EXPECT_NE(got.find("Content-Length: 18\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("hello world"), std::string::npos);
  EXPECT_EQ(got.find("404 page not found"), std::string::npos);
  EXPECT_EQ(got.substr(got.size() - 3), "p{}");
}

TEST_F(ServerTest, BodiesOverTheMemoryBudgetAreRefused) {
  ServerSettings settings = Loopback();
  settings.guest_body_budget = 10;
  RunningServer server(*router_, settings);
  ASSERT_TRUE(server.WaitListening());
  EXPECT_EQ(Fetch("POST", Url(server, "/size"), {}, std::string(10, 'b')).body, "10");
  const auto busy = Fetch("POST", Url(server, "/size"), {}, std::string(11, 'b'));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.Header("Retry-After"), "5");
  // What a body held is given back when it has been served.
  EXPECT_EQ(Fetch("POST", Url(server, "/size"), {}, std::string(10, 'b')).body, "10");
}

TEST_F(ServerTest, EveryPhaseHasADeadline) {
  RunningServer server(*router_, Hasty());
  ASSERT_TRUE(server.WaitListening());
  const struct {
    std::string name;
    std::string send;
    std::string want;  // what comes back before the close
  } cases[] = {
      {"silent from the start", "", ""},
      {"a head that never ends", "GET /hello HTTP/1.1\r\nHost: x\r\n", ""},
      {"a body that stalls", Post("/size", "12345").substr(0, Post("/size", "12345").size() - 2), ""},
      {"kept alive and then idle", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", "hello world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.Send(c.send));
    EXPECT_TRUE(conn.WaitClosed()) << "still open";
    EXPECT_EQ(conn.received().empty(), c.want.empty()) << conn.received();
    EXPECT_NE(conn.received().find(c.want), std::string::npos);
  }

  // A body that trickles in below the minimum rate is dropped too, though
  // no single pause is long.
  RawConnection conn(server.port());
  ASSERT_TRUE(conn.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n"));
  for (int i = 0; i < 100 && !conn.closed(); ++i) {
    conn.SendSome("b");
    conn.ReadUntil("\r\n", 100ms);
  }
  EXPECT_TRUE(conn.closed());
  EXPECT_EQ(conn.received(), "");

  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);
}

TEST_F(ServerTest, EachClientAddressHasItsShareOfConnections) {
  ServerSettings settings = Loopback();
  settings.max_connections_per_client = 3;
  RunningServer server(*router_, settings);
  ASSERT_TRUE(server.WaitListening());
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

  std::vector<RawConnection> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(server.port(), "127.0.0.2");
    ASSERT_TRUE(held.back().Send(get));
    ASSERT_TRUE(held.back().ReadUntil("hello world")) << "connection " << i;
  }
  RawConnection over(server.port(), "127.0.0.2");
  EXPECT_TRUE(over.WaitClosed()) << "a fourth connection from the same address is kept";
  EXPECT_EQ(over.received(), "");
  // Others still get in.
  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);

  // Once one closes, its place is free again.
  held.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConnection again(server.port(), "127.0.0.2");
    served = again.Send(get) && again.ReadUntil("hello world", 2s);
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(ServerTest, ATrustedProxyNamesTheClientAndHasNoShare) {
  ServerSettings settings = Loopback();
  settings.max_connections_per_client = 2;
  settings.trusted_proxies = TrustedProxies::Parse("127.0.0.3").value;
  RunningServer server(*router_, settings);
  ASSERT_TRUE(server.WaitListening());
  const auto who = [&](const std::string& from, const std::string& forwarded) {
    RawConnection conn(server.port(), from);
    conn.Send("GET /who HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + forwarded + "\r\n");
    conn.WaitClosed();
    const std::string& got = conn.received();
    const auto body = got.find("\r\n\r\n");
    return body == std::string::npos ? "<no answer>" : got.substr(body + 4);
  };
  EXPECT_EQ(who("127.0.0.3", "X-Forwarded-For: 203.0.113.7\r\n"), "203.0.113.7");
  EXPECT_EQ(who("127.0.0.3", "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n"), "203.0.113.7");
  EXPECT_EQ(who("127.0.0.3", ""), "127.0.0.3");
  EXPECT_EQ(who("127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n"), "127.0.0.1");

  std::vector<RawConnection> held;
  for (int i = 0; i < 6; ++i) {
    held.emplace_back(server.port(), "127.0.0.3");
    ASSERT_TRUE(held.back().Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(held.back().ReadUntil("hello world")) << "proxy connection " << i;
  }
}

// The localhost certificate and its key, and the key of another pair.
class TlsServerTest : public ServerTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    try {
      testing_support::WriteLocalhostKeyPair(*dir_, "chain.pem", "key.pem");
    } catch (const std::exception&) {
      return;  // made_ stays false
    }
    const std::string other = "openssl ecparam -name prime256v1 -genkey -noout -out " +
                              dir_->File("other.pem") + " >/dev/null 2>&1";
    made_ = std::system(other.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make a certificate"; }

  static ServerSettings Tls() {
    ServerSettings settings = Loopback();
    settings.tls = true;
    settings.chain_file = dir_->File("chain.pem");
    settings.key_file = dir_->File("key.pem");
    return settings;
  }

  static testing_support::TempDir* dir_;
  static bool made_;
};

testing_support::TempDir* TlsServerTest::dir_ = nullptr;
bool TlsServerTest::made_ = false;

TEST_F(TlsServerTest, ServesHttpsAndNeverPlainHttp) {
  RunningServer server(*router_, Tls());
  std::string error;
  ASSERT_TRUE(server.WaitListening(&error)) << error;
  const std::string port = std::to_string(server.port());

  FetchOptions trust;
  trust.cacert = dir_->File("chain.pem");
  const auto got = Fetch("GET", "https://127.0.0.1:" + port + "/hello", {}, {}, trust);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello world");

  // without the certificate trusted, curl refuses it
  EXPECT_EQ(Fetch("GET", "https://127.0.0.1:" + port + "/hello").status, 0);
  // plain HTTP on the TLS port gets no answer
  EXPECT_EQ(Fetch("GET", "http://127.0.0.1:" + port + "/hello").status, 0);
}

TEST_F(TlsServerTest, UnloadableKeyPairIsAnErrorBeforeServing) {
  dir_->Write("garbage.pem", "not a pem file\n");
  const struct {
    std::string what;
    std::string chain;
    std::string key;
    std::string want;
  } cases[] = {
      {"missing chain", dir_->File("none.pem"), dir_->File("key.pem"), "certificate chain"},
      {"garbage chain", dir_->File("garbage.pem"), dir_->File("key.pem"), "certificate chain"},
      {"missing key", dir_->File("chain.pem"), dir_->File("none.pem"), "private key"},
      {"garbage key", dir_->File("chain.pem"), dir_->File("garbage.pem"), "private key"},
      {"chain given as key", dir_->File("chain.pem"), dir_->File("chain.pem"), "private key"},
      {"key of another pair", dir_->File("chain.pem"), dir_->File("other.pem"), "private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSettings settings = Tls();
    settings.chain_file = c.chain;
    settings.key_file = c.key;
    const helpers::Error err = ServeExpectingError(*router_, settings);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
  }
}

// The cipher a TLS client agrees on with the server at `port`, or "" when
// the handshake fails. `max_version` and `ciphers` (for TLS 1.2 and below)
// are what the client offers; the client itself takes anything.
std::string HandshakeCipher(int port, int max_version, const char* ciphers) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return "<no client context>";
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max_version);
  SSL_CTX_set_cipher_list(ctx, ciphers);
  RawConnection conn(port);
  timeval timeout{5, 0};
  setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(ctx);
  std::string cipher;
  if (ssl != nullptr && SSL_set_fd(ssl, conn.fd()) == 1 && SSL_connect(ssl) == 1)
    cipher = SSL_get_cipher_name(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return cipher;
}

TEST_F(TlsServerTest, OffersOnlyModernProtocolsAndSuitesInItsOwnOrder) {
  RunningServer server(*router_, Tls());
  ASSERT_TRUE(server.WaitListening());
  const struct {
    std::string name;
    int max_version;
    const char* ciphers;
    std::string want;  // "" for a refused handshake
  } cases[] = {
      {"TLS 1.1", TLS1_1_VERSION, "ALL:@SECLEVEL=0", ""},
      {"TLS 1.2, static RSA key exchange", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA:@SECLEVEL=0", ""},
      {"TLS 1.2, CBC", TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:@SECLEVEL=0", ""},
      {"TLS 1.2, the server's choice", TLS1_2_VERSION,
       "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS 1.3", TLS1_3_VERSION, "DEFAULT", "TLS_AES_256_GCM_SHA384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HandshakeCipher(server.port(), c.max_version, c.ciphers), c.want);
  }
}

TEST_F(TlsServerTest, ASilentHandshakeIsDropped) {
  ServerSettings settings = Tls();
  settings.deadlines = Hasty().deadlines;
  RunningServer server(*router_, settings);
  ASSERT_TRUE(server.WaitListening());
  RawConnection silent(server.port());
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent.WaitClosed());
  FetchOptions trust;
  trust.cacert = dir_->File("chain.pem");
  EXPECT_EQ(
      Fetch("GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/hello", {}, {}, trust).status,
      200);
}

}  // namespace
}  // namespace http
