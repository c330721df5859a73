/*
 * Covers the parts of HTTP caching and partial answers: date formatting and parsing, content tags,
 * the not-modified decision and byte ranges. The decision tests feed in request headers and
 * compare them with a fixed tag and date; ApplyRange works on a finished 200 answer and rewrites
 * it in place, reading the validators from that answer's own headers.
 */
#include "http/message/validators.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/base/content_hash.h"

namespace http {
namespace {

Request withHeaders(Headers headers) {
  Request req;
  req.method = "GET";
  req.path = "/x";
  req.headers = std::move(headers);
  return req;
}

TEST(HttpDateTest, FormatsAndParsesImfFixdate) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
  // Only the fixed-length form with GMT is accepted. The two older HTTP date forms, a wrong month
  // name, day 36, another zone name and a one-digit hour all give nullopt.
  for (const char* bad :
       {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nox 1994 08:49:37 GMT",
        "Sun, 36 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 8:49:37 GMT"}) {
    EXPECT_EQ(ParseHttpDate(bad), std::nullopt) << bad;
  }
}

TEST(ContentTagTest, StrongQuotedAndContentBound) {
  const std::string a = ContentTag("hello");
  // Two quotes around 32 characters.
  EXPECT_EQ(a.size(), 34u);
  EXPECT_EQ(a.front(), '"');
  EXPECT_EQ(a.back(), '"');
  EXPECT_EQ(a, ContentTag("hello"));
  EXPECT_NE(a, ContentTag("hellp"));
  // SHA-256 of "hello" starts 2cf24dba5fb0a30e.
  EXPECT_EQ(helpers::ContentHash("hello"), "2cf24dba5fb0a30e");
}

TEST(NotModifiedTest, ValidatorsDecide) {
  const std::string tag = "\"abc\"";
  // The same instant as "08:49:37" in the rows. An equal or later If-Modified-Since means not
  // modified, and one second earlier means the content has changed since.
  const std::time_t modified = 784111777;
  const struct {
    Headers headers;
    bool not_modified;
  } cases[] = {
      {{}, false},
      {{{"If-None-Match", "\"abc\""}}, true},
      {{{"If-None-Match", "W/\"abc\""}}, true},
      {{{"If-None-Match", "\"x\", \"abc\""}}, true},
      {{{"If-None-Match", "*"}}, true},
      {{{"If-None-Match", "\"abcd\""}}, false},
      {{{"If-None-Match", "abc"}}, false},
      // If-None-Match wins over a matching date
      {{{"If-None-Match", "\"x\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, false},
      {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, true},
      {{{"If-Modified-Since", "Mon, 07 Nov 1994 08:49:37 GMT"}}, true},
      {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, false},
      {{{"If-Modified-Since", "yesterday"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.front().second);
    EXPECT_EQ(NotModified(withHeaders(c.headers), tag, modified), c.not_modified);
  }
  // Without a Last-Modified, a date never matches.
  EXPECT_FALSE(
      NotModified(withHeaders({{"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}}), tag, std::nullopt));
}

TEST(ApplyRangeTest, OneRangeOr416OrTheWhole) {
  // The body has 10 bytes, at offsets 0 to 9. "bytes=-2" asks for the last two, 8 to 9, "5-100" is
  // cut to 5-9, and "-20" covers the whole body but is still a 206. A start at 10 lies past the
  // end and gives 416, whereas "4-2" is malformed and is ignored.
  const struct {
    Headers headers;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {{}, 200, "0123456789", ""},
      {{{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/10"},
      {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=-20"}}, 206, "0123456789", "bytes 0-9/10"},
      {{{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
      {{{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
      {{{"Range", "bytes=-0"}}, 416, "", "bytes */10"},
      // several ranges, other units and nonsense: the whole body
      {{{"Range", "bytes=0-1,3-4"}}, 200, "0123456789", ""},
      {{{"Range", "items=0-1"}}, 200, "0123456789", ""},
      {{{"Range", "bytes=4-2"}}, 200, "0123456789", ""},
      {{{"Range", "bytes=x-2"}}, 200, "0123456789", ""},
      // If-Range: the current tag or date keeps the range, anything else drops it
      {{{"Range", "bytes=0-0"}, {"If-Range", "\"t\""}}, 206, "0", "bytes 0-0/10"},
      {{{"Range", "bytes=0-0"}, {"If-Range", "\"old\""}}, 200, "0123456789", ""},
      {{{"Range", "bytes=0-0"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 206, "0", "bytes 0-0/10"},
      {{{"Range", "bytes=0-0"}, {"If-Range", "Mon, 07 Nov 1994 08:49:37 GMT"}}, 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.front().second + " " + c.headers.back().second);
    Response res;
    res.Send(200, "image/jpeg", helpers::Body::Owned("0123456789"));
    // ETag and Last-Modified have to be in place before ApplyRange, since If-Range is checked
    // against them.
    res.SetHeader("ETag", "\"t\"");
    res.SetHeader("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
    ApplyRange(withHeaders(c.headers), res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body.view(), c.body);
    EXPECT_EQ(res.Header("Content-Range").value_or(""), c.content_range);
    // Expected on every outcome, the whole body and the 416 included.
    EXPECT_EQ(res.Header("Accept-Ranges").value_or(""), "bytes");
  }
}

}  // namespace
}  // namespace http
