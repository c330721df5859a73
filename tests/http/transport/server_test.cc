/*
 * Runs the plain HTTP server on real sockets and checks what a client sees on the wire. The
 * serving tests start a RunningServer on the fixture's router, wait until it listens, and only
 * then read its port and send requests, either whole ones through Fetch or raw bytes through
 * Exchange. The failure tests hand over settings that cannot be listened on and check the text of
 * the returned error. Stopping is tested both on a running server and on a control stopped before
 * Serve sees it.
 */
#include "http/transport/server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/ports.h"

#include "http/transport/server_fixture.h"

namespace http::server_testing {
namespace {

TEST_F(ServerTest, AnswersWithHeadersAndBody) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());

  const auto hello = Fetch("GET", Url(server, "/hello"));
  ASSERT_EQ(hello.error, "");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hello world");
  EXPECT_EQ(hello.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(hello.Header("Content-Length"), "11");
  // Both cookies must arrive as separate fields in this order; joined into one value they would
  // fail here.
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
  // The answer still goes out with its own status; only the two header fields are missing, so
  // Header gives nullopt for them.
  EXPECT_EQ(got.status, 204);
  EXPECT_EQ(got.Header("Set-Cookie"), std::nullopt);
  EXPECT_EQ(got.Header("X-Note"), std::nullopt);
}

TEST_F(ServerTest, AnswersFourPipelinedRequestsOnOneConnection) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  // HTTP/1.1 keeps a connection open by default, so only the fourth request asks for the close
  // that ends the exchange.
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
  // Pipelined answers must come back in the order of their requests, so the 500 for /boom has to
  // precede the 200 for /hello.
  EXPECT_LT(error_at, ok_at);
  // The text between the two status lines is the whole first answer. Its zero length tells the
  // client where the next answer begins on the shared connection.
  EXPECT_NE(got.substr(error_at, ok_at - error_at).find("Content-Length: 0\r\n"), std::string::npos) << got;

  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);
}

TEST_F(ServerTest, BodyLimits) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());

  // The limit is inclusive: a body of exactly kSmallLimit bytes passes, one byte more gets 413
  // below.
  const auto fits = Fetch("POST", Url(server, "/small/echo"), {}, std::string(kSmallLimit, 'x'));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, std::string(kSmallLimit, 'x'));

  // over its group's limit, within the transport's: the router answers
  const auto over_group = Fetch("POST", Url(server, "/small/echo"), {}, std::string(kSmallLimit + 1, 'x'));
  EXPECT_EQ(over_group.status, 413);

  const auto large = Fetch("POST", Url(server, "/size"), {}, std::string(kLargeLimit, 'x'));
  EXPECT_EQ(large.status, 200);
  // This route answers with the number of bytes it received, in decimal, so the large body need
  // not travel back.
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
  // With nobody listening there is no HTTP answer at all, which Fetch reports as status 0.
  EXPECT_EQ(Fetch("GET", "http://127.0.0.1:" + std::to_string(port) + "/hello").status, 0);
}

TEST_F(ServerTest, StopBeforeListeningReturnsAtOnce) {
  ServerSettings settings = Loopback();
  settings.control = std::make_shared<ServerControl>();
  // Stop comes before Serve has started, so the control has to remember it; a stop that only
  // reached a running server would be lost and Serve would stay up.
  settings.control->Stop();
  auto result = std::async(std::launch::async, [&] { return Serve(settings, *router_); });
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get().ok());
  // A zero timeout only asks for the present state: the server must not have reported itself as
  // listening.
  EXPECT_FALSE(settings.control->WaitUntilListening(0ms));
}

TEST_F(ServerTest, PortInUseIsAnError) {
  // Hold a listening socket on the port first.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The port stays zero, so bind picks a free one and getsockname below reads back which.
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
  // The descriptor is closed only after this call; closed earlier, the port would be free and
  // Serve could take it.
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
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test; the system's own wording after it is left open.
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
  // The setting takes the bare literal, but a URL needs brackets to tell the address from the
  // port.
  const auto got = Fetch("GET", "http://[::1]:" + std::to_string(server.port()) + "/hello");
  EXPECT_EQ(got.status, 200) << got.error;
  EXPECT_EQ(got.body, "hello world");
}

}  // namespace
}  // namespace http::server_testing
