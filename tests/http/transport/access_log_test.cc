/*
 * Checks the exact text of one access log line made from a filled-in record, and that quotes,
 * backslashes, line breaks and high bytes in a path come out as hex escapes.
 */
#include "http/transport/access_log.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(AccessLog, OneCommonLogFormatLine) {
  AccessRecord record;
  record.client = "::1";
  record.method = "GET";
  record.path = "/writing/abc";
  record.status = 200;
  record.bytes = 1234;
  record.time = std::chrono::system_clock::from_time_t(1797845406);  // 2026-12-21 09:30:06 UTC
  record.duration = std::chrono::microseconds(123);
  EXPECT_EQ(FormatAccessLine(record),
            "::1 - - [21/Dec/2026:09:30:06 +0000] \"GET /writing/abc HTTP/1.1\" 200 1234 0.000123s\n");
}

TEST(AccessLog, ClientTextCantForgeALine) {
  AccessRecord record;
  record.client = "1.2.3.4";
  record.method = "GET";
  record.path = "/a\"\n1.1.1.1 \\\xff";
  record.time = std::chrono::system_clock::from_time_t(0);
  const std::string line = FormatAccessLine(record);
  EXPECT_NE(line.find("\"GET /a\\x22\\x0a1.1.1.1 \\x5c\\xff HTTP/1.1\""), std::string::npos) << line;
  // The first newline found is also the last byte, so the client's text added no line break of its
  // own.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace http
