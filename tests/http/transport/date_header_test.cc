/*
 * Covers the Date header: where AnswerHead puts it, how DateText turns a second into text, also
 * when one object is asked repeatedly, and that CurrentHttpDate reads back as the present.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/message/validators.h"
#include "http/transport/answer_head.h"

namespace http {
namespace {

TEST(DateHeader, FollowsTheStatusLineAndReplacesTheHandlers) {
  Response res;
  res.Send(304, "text/html", helpers::Body::Static(""));
  // Assigned after Send, which replaces the headers it stored. The lower-case name shows that the
  // handler's date gives way whatever its case.
  res.headers = {{"ETag", "\"x\""}, {"date", "Thu, 01 Jan 1970 00:00:00 GMT"}};
  EXPECT_EQ(AnswerHead(res, true, false, "Sun, 06 Nov 1994 08:49:37 GMT"),
            "HTTP/1.1 304 Not Modified\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nETag: \"x\"\r\n\r\n");
}

TEST(DateHeader, IsTheImfFixdateOfItsSecond) {
  const struct {
    std::time_t when;
    const char* want;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  DateText date;
  for (const auto& c : cases) EXPECT_EQ(date.At(c.when), c.want) << c.when;
}

TEST(DateHeader, KeptTextFollowsTheSecond) {
  DateText date;
  EXPECT_EQ(date.At(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The same second twice and then the next one would expose a text kept beyond its second.
  EXPECT_EQ(date.At(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(date.At(784111778), "Sun, 06 Nov 1994 08:49:38 GMT");
  // Clocks may step back: an earlier second is formatted afresh.
  EXPECT_EQ(date.At(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(DateHeader, CurrentDateIsNow) {
  // Reading the clock on both sides brackets the call, so a second that ticks over meanwhile does
  // not fail the test.
  const std::time_t before = std::time(nullptr);
  const std::optional<std::time_t> seen = ParseHttpDate(CurrentHttpDate());
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(seen.has_value()) << CurrentHttpDate();
  EXPECT_GE(*seen, before);
  EXPECT_LE(*seen, after);
}

}  // namespace
}  // namespace http
