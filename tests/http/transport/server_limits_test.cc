/*
 * Drives a running server over loopback sockets to pin what it refuses and what it still serves:
 * malformed heads, oversized bodies, slow clients and too many connections. Each test starts its
 * own server, waits until it listens, and then talks to it, mostly in raw bytes, because an
 * ordinary HTTP client would not send such broken input. Answers are compared as wire text, with
 * the Date lines removed where they would sit between the compared parts. Several tests check a
 * refusal twice: by its answer and by the close that follows.
 */
#include "http/transport/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http/transport/server_fixture.h"

namespace http::server_testing {
namespace {

// The answers in `wire` without their Date lines, whose text changes by
// the second, for comparing the rest byte for byte.
std::string WithoutDates(const std::string& wire) {
  // The match starts at the line break before Date and stops short of the one after it, so the
  // neighbouring lines stay one \r\n apart: "OK\r\nDate: x\r\nETag" becomes "OK\r\nETag".
  static const std::regex kDate("\r\nDate: [^\r]*");
  return std::regex_replace(wire, kDate, "");
}

TEST_F(ServerTest, MalformedRequestsGetAnAnswerAndAClose) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  // Sent right behind each bad request: a server that carried on after the error would answer it,
  // and the count of status lines would be 2.
  const std::string next = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  // Two lengths, or a length next to chunked, are refused outright. Choosing one could leave the
  // server and a proxy in front of it with different ideas of where the body ends and the next
  // request starts. A target that is too long gets 414, while other excess in the head gets 431.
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
    // rfind from position 0 can match at the very start and nowhere else, so this asks whether the
    // answer begins with the wanted line.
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
  // The bodies grow from 1 to 32 bytes, so each answer is a different number and a lost or swapped
  // one shows.
  for (int i = 1; i <= 32; ++i) requests += Post("/size", std::string(static_cast<std::size_t>(i), 'b'));
  // Exchange reads until the server closes, so the last request asks for the close; otherwise the
  // call would sit out its receive timeout.
  requests += "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string got = Exchange(server.port(), requests);
  std::size_t at = 0;
  for (int i = 1; i <= 32; ++i) {
    // The announced length is that of the number's own text: the body of 12 bytes is answered with
    // "12", so the wanted text is "Content-Length: 2\r\n\r\n12".
    const std::string want =
        "Content-Length: " + std::to_string(std::to_string(i).size()) + "\r\n\r\n" + std::to_string(i);
    // Searching on from the last hit makes the order count: an answer that came too early lies
    // before `at` and is not found.
    at = got.find(want, at);
    ASSERT_NE(at, std::string::npos) << "answer " << i << " missing or out of order:\n"
                                     << got.substr(0, 2000);
  }
  EXPECT_NE(got.find("hello world", at), std::string::npos);
  // The 32 posts and the closing GET.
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
    EXPECT_EQ(WithoutDates(conn.received()).rfind(c.want, 0), 0u) << conn.received();
    // The answer goes out with the body still unread. Were the connection kept, body bytes sent
    // late would be taken for the next request, so it has to close.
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
  // Chunks of 3 and 2 bytes make a body of 5, within the group's limit of 8. The size lines
  // between them must not show up in the echo.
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
    // Spelled 100-Continue here and 100-continue further down: the case of the expectation does
    // not matter.
    ASSERT_TRUE(
        conn.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n"));
    ASSERT_TRUE(conn.ReadUntil("\r\n\r\n"));
    // Everything received so far is compared, so the interim answer has to come alone, ahead of
    // any final one.
    EXPECT_EQ(conn.received(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(conn.Send("hello"));
    EXPECT_TRUE(conn.ReadUntil("Content-Length: 1\r\n\r\n5")) << conn.received();
  }
  {
    RawConnection conn(server.port());
    // 50 bytes are over the limit of 8, so the 413 comes in place of 100 Continue and the client
    // is spared sending the body.
    ASSERT_TRUE(conn.Send(
        "POST /small/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(conn.ReadUntil("\r\n\r\n"));
    EXPECT_EQ(conn.received().rfind("HTTP/1.1 413 ", 0), 0u) << conn.received();
  }
}

TEST_F(ServerTest, HeadAnswersCarryTheLengthButNoBody) {
  RunningServer server(*router_, Loopback());
  ASSERT_TRUE(server.WaitListening());
  // All three requests share one connection. Body bytes after a HEAD answer would land in front of
  // the next status line, which the checks below expect right after the blank line.
  const std::string wire = Exchange(server.port(),
                                    "HEAD /head HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "HEAD /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "GET /static HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(CountOf(wire, "\r\nDate: "), 3) << wire;
  const std::string got = WithoutDates(wire);
  EXPECT_EQ(
      got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nHTTP/1.1 404 ", 0),
      0u)
      << got;
  // 18 is the size of "404 page not found", the body that is announced here but not sent.
  EXPECT_NE(got.find("Content-Length: 18\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("hello world"), std::string::npos);
  EXPECT_EQ(got.find("404 page not found"), std::string::npos);
  // The GET after two HEADs has its body again: leaving it out belongs to the request, not to the
  // connection.
  EXPECT_EQ(got.substr(got.size() - 3), "p{}");
}

TEST_F(ServerTest, BodiesOverTheMemoryBudgetAreRefused) {
  ServerSettings settings = Loopback();
  // A body of exactly 10 bytes fits and one of 11 does not. Both are far below the route's own
  // limit, so the refusal is a 503 with Retry-After and not a 413.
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
  // Each row falls silent at another point of a request. The stalled body loses its last two
  // bytes, so Content-Length promises 5 and "123" arrives.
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
    // Where nothing is wanted, the connection has to close without a single byte, not even an
    // error status. The find below passes by itself for an empty `want`, so this check carries
    // those rows.
    EXPECT_EQ(conn.received().empty(), c.want.empty()) << conn.received();
    EXPECT_NE(conn.received().find(c.want), std::string::npos);
  }

  // A body that trickles in below the minimum rate is dropped too, though
  // no single pause is long.
  RawConnection conn(server.port());
  // Promises 10000 bytes and then sends one about every 100 ms. Each gap is well under the 300 ms
  // stall deadline, so it is the minimum progress that ends the connection.
  ASSERT_TRUE(conn.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n"));
  for (int i = 0; i < 100 && !conn.closed(); ++i) {
    conn.SendSome("b");
    // No answer is expected; waiting for one paces the bytes and lets the connection notice a
    // close.
    conn.ReadUntil("\r\n", 100ms);
  }
  EXPECT_TRUE(conn.closed());
  EXPECT_EQ(conn.received(), "");

  // Dropping slow clients must leave the server fit to serve the next one.
  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);
}

TEST_F(ServerTest, EachClientAddressHasItsShareOfConnections) {
  ServerSettings settings = Loopback();
  // Half of the total of 6 is 3, so the first three connections reach the share and the half-full
  // mark together, and the fourth is refused.
  settings.max_connections_per_client = 3;
  settings.max_connections = 6;  // the share bites once the house is half full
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
  // A connection over the share is closed without an HTTP answer.
  EXPECT_EQ(over.received(), "");
  // Others still get in.
  EXPECT_EQ(Fetch("GET", Url(server, "/hello")).status, 200);

  // Once one closes, its place is free again.
  held.pop_back();
  bool served = false;
  // The server notices the close in its own time, so the place may not be free at once; up to 50
  // tries with a pause between them allow for that.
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
  // Connects from `from`, adds `forwarded` as whole header lines, and returns the body, which is
  // the client address the server settled on. The request asks for the close, so WaitClosed
  // returns once the answer is complete.
  const auto who = [&](const std::string& from, const std::string& forwarded) {
    RawConnection conn(server.port(), from);
    conn.Send("GET /who HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + forwarded + "\r\n");
    conn.WaitClosed();
    const std::string& got = conn.received();
    const auto body = got.find("\r\n\r\n");
    return body == std::string::npos ? "<no answer>" : got.substr(body + 4);
  };
  EXPECT_EQ(who("127.0.0.3", "X-Forwarded-For: 203.0.113.7\r\n"), "203.0.113.7");
  // The rightmost entry counts, as the one nearest to the trusted proxy; what stands left of it
  // may have been made up by the client.
  EXPECT_EQ(who("127.0.0.3", "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n"), "203.0.113.7");
  EXPECT_EQ(who("127.0.0.3", ""), "127.0.0.3");
  EXPECT_EQ(who("127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n"), "127.0.0.1");

  std::vector<RawConnection> held;
  // Six connections, three times the share, are held open together from the proxy's address, and
  // each has to be served.
  for (int i = 0; i < 6; ++i) {
    held.emplace_back(server.port(), "127.0.0.3");
    ASSERT_TRUE(held.back().Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(held.back().ReadUntil("hello world")) << "proxy connection " << i;
  }
}

}  // namespace
}  // namespace http::server_testing
