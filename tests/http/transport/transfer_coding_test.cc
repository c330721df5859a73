/*
 * Checks which Transfer-Encoding headers are refused, first by calling the deciding function on
 * header lists and then by sending raw bytes to a running server. The table pins the status for
 * each framing. The socket test puts a second complete request where the body would be, and two
 * counters, shared by the fixture's handlers and the test body, tell whether either route ran.
 * Refused connections must close, while a well-formed chunked body leaves the connection usable
 * for the next request.
 */
#include "http/transport/transfer_coding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/raw_connection.h"
#include "support/running_server.h"

namespace http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using testing_support::CountOf;
using testing_support::RawConnection;
using testing_support::RunningServer;
using namespace std::chrono_literals;

// The wanted value is 0 for acceptable framing, otherwise the status to answer. 400 covers a list
// that doesn't end in a single plain chunked, or one sent beside Content-Length; 501 is for a list
// that ends properly but names another coding first. Repeated headers join in order: chunked then
// gzip gives 400, gzip then chunked gives 501. With Content-Length added, "gzip, chunked" drops
// from 501 to 400, so the conflict outranks the unsupported coding.
TEST(TransferCodingRefusal, ChunkedMustComeLastAndAlone) {
  const struct {
    Headers headers;
    bool http10;
    int want;
  } cases[] = {
      {{}, false, 0},
      {{{"Content-Length", "5"}}, false, 0},
      {{{"Transfer-Encoding", "chunked"}}, false, 0},
      {{{"transfer-encoding", "CHUNKED"}}, false, 0},
      {{{"Transfer-Encoding", " chunked ,"}}, false, 0},  // empty elements count for nothing
      {{{"Transfer-Encoding", "gzip"}}, false, 400},
      {{{"Transfer-Encoding", "xchunked"}}, false, 400},
      {{{"Transfer-Encoding", "chunked, identity"}}, false, 400},
      {{{"Transfer-Encoding", "chunked, chunked"}}, false, 400},
      {{{"Transfer-Encoding", "chunked;ext=1"}}, false, 400},
      {{{"Transfer-Encoding", ""}}, false, 400},
      {{{"Transfer-Encoding", " , "}}, false, 400},
      {{{"Transfer-Encoding", "chunked"}}, true, 400},  // HTTP/1.0 knows no codings
      {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, false, 400},
      {{{"Content-Length", "5"}, {"Transfer-Encoding", "gzip, chunked"}}, false, 400},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}, false, 400},
      {{{"Transfer-Encoding", "gzip, chunked"}}, false, 501},
      {{{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, false, 501},
      {{{"Transfer-Encoding", "deflate;q=1, Chunked"}}, false, 501},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.headers) shown += name + ": " + value + " | ";
    SCOPED_TRACE(shown + (c.http10 ? "HTTP/1.0" : "HTTP/1.1"));
    EXPECT_EQ(TransferCodingRefusal(c.headers, c.http10), c.want);
  }
}

// A server whose one POST route and one GET route count their runs.
class SmugglingTest : public ::testing::Test {
 protected:
  SmugglingTest() {
    router_.NewGroup("", 1024)
        .Handle("POST", "/upload",
                [this](Request& req, Response& res) {
                  ++posts_;
                  res.Send(200, "text/plain", helpers::Body::Owned("got " + std::to_string(req.body.size())));
                })
        .Handle("GET", "/secret", [this](Request&, Response& res) {
          ++smuggled_;
          res.Send(200, "text/plain", helpers::Body::Static("smuggled"));
        });
  }
  Router router_;
  // Atomic because the handlers may run on another thread than the test that reads the counts.
  std::atomic<int> posts_{0};
  std::atomic<int> smuggled_{0};
};

// The body of a request whose framing can't be trusted is never taken as
// a request of its own, and the request is not run either.
TEST_F(SmugglingTest, UntrustedFramingIsRefusedAndTheConnectionClosed) {
  RunningServer server(router_, testing_support::Loopback());
  ASSERT_TRUE(server.WaitListening());
  // A whole request with its own blank line, so a server that skipped the refused body and read on
  // would find something it could run.
  const std::string inner = "GET /secret HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    std::string coding;
    std::string status;
  } cases[] = {
      {"gzip", "HTTP/1.1 400 Bad Request\r\n"},
      {"xchunked", "HTTP/1.1 400 Bad Request\r\n"},
      {"chunked, identity", "HTTP/1.1 400 Bad Request\r\n"},
      {"gzip, chunked", "HTTP/1.1 501 Not Implemented\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(
        conn.Send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + c.coding + "\r\n\r\n" + inner));
    // Waiting for the close first means the checks below see all the server sent, including any
    // second answer.
    EXPECT_TRUE(conn.WaitClosed(5s));
    EXPECT_EQ(conn.received().rfind(c.status, 0), 0u) << conn.received();
    // One status line means one answer; a second would belong to the inner request.
    EXPECT_EQ(CountOf(conn.received(), "HTTP/1.1 "), 1) << conn.received();
    EXPECT_NE(conn.received().find("Connection: close\r\n"), std::string::npos) << conn.received();
  }
  EXPECT_EQ(posts_, 0);
  EXPECT_EQ(smuggled_, 0);

  // A chunked body is read as the body it is, and the next request after it.
  RawConnection conn(server.port());
  // One chunk of 5 bytes, then the zero chunk and blank line that end the body, so the inner GET
  // starts exactly where the next request should.
  ASSERT_TRUE(
      conn.Send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n0\r\n\r\n" +
                inner));
  // This text comes from the second answer, so the first has arrived by then too.
  ASSERT_TRUE(conn.ReadUntil("smuggled", 5s)) << conn.received();
  EXPECT_NE(conn.received().find("got 5"), std::string::npos) << conn.received();
  EXPECT_EQ(posts_, 1);
  EXPECT_EQ(smuggled_, 1);
}

}  // namespace
}  // namespace http
