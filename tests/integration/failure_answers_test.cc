// Answers that are no success are never kept by any cache: every refusal,
// error and redirect says no-store, whichever layer made it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::RawConnection;
using testing_support::ServerProcess;

// Starts one real server for the suite and provokes refusals, errors and redirects from it,
// checking the status and the Cache-Control header of each answer. Most tests go through Fetch
// with the shared base URL; those whose requests are malformed at the HTTP level write raw bytes
// to the server's port instead. The server and its URL live from suite set-up to tear-down, so
// state one test leaves in the server is there for the next.
class FailureAnswersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess;
    base_ = new std::string(server_->StartSite());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete base_;
  }
  static ServerProcess* server_;
  static std::string* base_;
};

ServerProcess* FailureAnswersTest::server_ = nullptr;
std::string* FailureAnswersTest::base_ = nullptr;

// The Cache-Control of the answer to `request`, sent as it is.
std::string RawCacheControl(int port, const std::string& request, std::string* status) {
  // When sending fails, `*status` is left untouched, so a caller that passes an empty string fails
  // on both the header and the status line.
  RawConnection conn(port);
  if (!conn.Send(request)) return "<not sent>";
  conn.WaitClosed(5s);
  const std::string& got = conn.received();
  *status = got.substr(0, got.find("\r\n"));
  // The leading line break ties the match to the start of a header line, and the spelling must
  // match exactly, case included. The pattern is 17 characters long, which is the offset added
  // below to reach the value.
  const std::size_t at = got.find("\r\nCache-Control: ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + 17;
  return got.substr(from, got.find("\r\n", from) - from);
}

TEST_F(FailureAnswersTest, EveryFailureIsNoStore) {
  const HeaderList json = {{"Content-Type", "application/json"}};
  const struct {
    std::string method;
    std::string path;
    HeaderList headers;
    std::string body;
    long status;
  } cases[] = {
      {"GET", "/no/such/page", {}, "", 404},
      {"GET", "/blog/", {}, "", 301},
      {"GET", "/api/v1/assets/none.png", {}, "", 404},
      {"GET", "/admin/panel", {}, "", 302},
      {"POST", "/login", {{"Sec-Fetch-Site", "cross-site"}, {"Content-Type", "application/json"}}, "{}", 403},
      {"POST", "/login", json, "not json", 400},
      {"POST", "/login", json, std::string((1 << 20) + 1, 'x'), 413},
      {"GET", "/api/v1/images/..%2Fsqlite.db", {}, "", 500},
  };
  // Redirects are compared by their own 301 or 302, so Fetch must hand them back rather than
  // follow them. The 413 case sends 1048577 bytes, one more than 1 MiB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const FetchResult r = Fetch(c.method, *base_ + c.path, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_THAT(std::string(r.Header("Cache-Control").value_or("")), HasSubstr("no-store"));
  }
}

TEST_F(FailureAnswersTest, LoginLockoutIsNoStore) {
  const HeaderList json = {{"Content-Type", "application/json"}};
  testing_support::FetchOptions from;
  // A separate loopback source address sets these failed logins apart from the other tests'
  // requests to the same server.
  from.local_address = "127.0.0.93";
  FetchResult r;
  // Stops at the first 429, after seven attempts at most, so the exact threshold is not pinned
  // down.
  for (int i = 0; i < 7 && r.status != 429; ++i) {
    r = Fetch("POST", *base_ + "/login", json, R"({"username":"admin","password":"wrong"})", from);
  }
  ASSERT_EQ(r.status, 429) << r.body;
  EXPECT_THAT(std::string(r.Header("Cache-Control").value_or("")), HasSubstr("no-store"));
}

TEST_F(FailureAnswersTest, TransportRefusalsAreNoStore) {
  const int port = server_->port();
  const struct {
    std::string request;
    std::string status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: x\r\nExpect: wonders\r\n\r\n", "HTTP/1.1 417 Expectation Failed"},
      {"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string status;
    // This call must come first, since it fills `status` for the next check. The header must equal
    // "no-store" here, with no other directive beside it.
    EXPECT_EQ(RawCacheControl(port, c.request, &status), "no-store");
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
