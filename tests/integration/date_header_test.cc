// Every answer of the real server carries one Date, the time it was sent:
// pages, kept answers, revalidations, refusals and the transport's own.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "http/message/validators.h"
#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/server_process.h"

namespace {

using testing_support::Fetch;
using testing_support::FetchResult;

// Each test gets its own server, because googletest builds a fresh fixture object per test. The
// tests bracket an exchange with two clock readings and hand both to ExpectDated.
class DateHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { url_ = server_.StartSite(); }

  // One Date, within the seconds around the exchange.
  static void ExpectDated(const std::vector<std::string>& dates, std::time_t before, std::time_t after,
                          const std::string& what) {
    // The fatal checks guard the steps below them: dates[0] needs one element and *when needs a
    // value. A failure leaves only this helper, so the caller's loop goes on to its next case.
    ASSERT_EQ(dates.size(), 1u) << what;
    const std::optional<std::time_t> when = http::ParseHttpDate(dates[0]);
    ASSERT_TRUE(when.has_value()) << what << ": " << dates[0];
    // Formatting the parsed time must give back the same text, so a date in another spelling fails
    // even where the parser accepts it.
    EXPECT_EQ(http::HttpDate(*when), dates[0]) << what << ": not an IMF-fixdate";
    // These are whole seconds, so the bounds are inclusive: an exchange within one second has
    // before == *when == after.
    EXPECT_GE(*when, before) << what;
    EXPECT_LE(*when, after) << what;
  }

  testing_support::ServerProcess server_;
  std::string url_;
};

TEST_F(DateHeaderTest, EveryAnswerIsDated) {
  // The stylesheet is fetched first because the 304 row needs its current tag.
  const FetchResult css = Fetch("GET", url_ + "/api/v1/cdn/custom.css");
  ASSERT_EQ(css.status, 200);
  const std::optional<std::string> etag = css.Header("ETag");
  ASSERT_TRUE(etag.has_value());

  // Row order matters: "/" stands twice in a row, so that the second request can be answered from
  // a kept copy.
  const struct {
    const char* name;
    const char* method;
    std::string path;
    testing_support::HeaderList headers;
    long status;
  } cases[] = {
      {"page", "GET", "/", {}, 200},
      {"kept page, asked again", "GET", "/", {}, 200},
      {"HEAD", "HEAD", "/blog", {}, 200},
      {"revalidated", "GET", "/api/v1/cdn/custom.css", {{"If-None-Match", *etag}}, 304},
      {"missing file", "GET", "/api/v1/cdn/missing.css", {}, 500},
      {"unknown address", "GET", "/no/such/page", {}, 404},
      {"guarded", "GET", "/admin/panel", {}, 302},
      {"refused login", "POST", "/login", {{"Content-Type", "application/json"}}, 400},
  };
  for (const auto& c : cases) {
    const std::time_t before = std::time(nullptr);
    const FetchResult r = Fetch(c.method, url_ + c.path, c.headers);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.error;
    ExpectDated(r.Headers("Date"), before, after, c.name);
  }
}

TEST_F(DateHeaderTest, TransportRefusalsAreDated) {
  const std::time_t before = std::time(nullptr);
  testing_support::RawConnection raw(server_.port());
  ASSERT_TRUE(raw.ok());
  // Two Host headers make the request invalid, and it is written byte by byte to reach the server
  // exactly so.
  ASSERT_TRUE(raw.Send("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"));
  ASSERT_TRUE(raw.ReadUntil("\r\n\r\n"));
  const std::time_t after = std::time(nullptr);
  const std::string& head = raw.received();
  EXPECT_EQ(head.rfind("HTTP/1.1 400 ", 0), 0u) << head;
  std::vector<std::string> dates;
  // The search stops at the blank line, and the leading line break in the pattern keeps it from
  // matching inside another header's name.
  for (std::size_t at = head.find("\r\nDate: "); at != std::string::npos && at < head.find("\r\n\r\n");
       at = head.find("\r\nDate: ", at + 1)) {
    // The pattern is 8 characters long, line break included, so the value starts at at + 8.
    const std::size_t start = at + 8;
    dates.push_back(head.substr(start, head.find("\r\n", start) - start));
  }
  ExpectDated(dates, before, after, "two Host headers");
}

}  // namespace
