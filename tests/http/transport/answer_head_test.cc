/*
 * Compares whole response heads with literal strings, so header order, spacing and the closing
 * blank line are all pinned. A table drives most cases through one loop, and a separate test
 * covers a response whose body is left out. The flags passed in, not the response's own headers,
 * decide what the Connection line says.
 */
#include "http/transport/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(AnswerHead, WritesStatusHeadersLengthAndConnection) {
  // Assigns the fields directly instead of calling Send, so a case carries just the headers it
  // lists, without a Content-Type.
  const auto make = [](int status, Headers headers, std::string body) {
    Response res;
    res.status = status;
    res.headers = std::move(headers);
    res.body = helpers::Body::Owned(std::move(body));
    return res;
  };
  // A header with a CR, LF or NUL in its name or value is dropped whole, not trimmed. Status 299
  // has no known phrase and gets "Status".
  const struct {
    std::string name;
    Response res;
    bool keep_alive;
    bool http10;
    std::string want;
  } cases[] = {
      {"kept alive", make(200, {{"Content-Type", "text/plain"}}, "hello"), true, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {"closing", make(404, {}, ""), false, false,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 kept alive", make(200, {}, "x"), true, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\n"},
      {"repeated headers kept in order",
       make(302, {{"Set-Cookie", "a=1"}, {"Location", "/"}, {"Set-Cookie", "b=2"}}, ""), true, false,
       "HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\nLocation: /\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\n\r\n"},
      {"no length on 204 and 304", make(204, {}, ""), true, false, "HTTP/1.1 204 No Content\r\n\r\n"},
      {"304", make(304, {{"ETag", "\"x\""}}, ""), true, false,
       "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n"},
      {"line breaks and the transport's own headers dropped",
       make(200,
            {{"X-A", "1\r\nSet-Cookie: evil=1"},
             {"X-B\n", "1"},
             {"", "empty name"},
             {"X-C", std::string("a\0b", 3)},
             {"content-length", "99"},
             {"Connection", "keep-alive"},
             {"Transfer-Encoding", "chunked"},
             {"X-Ok", "fine"}},
            "ab"),
       true, false, "HTTP/1.1 200 OK\r\nX-Ok: fine\r\nContent-Length: 2\r\n\r\n"},
      {"unknown status", make(299, {}, ""), true, false, "HTTP/1.1 299 Status\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnswerHead(c.res, c.keep_alive, c.http10), c.want);
  }
}

TEST(AnswerHead, OmittedBodyKeepsItsLength) {
  Response res;
  res.Send(200, "text/html", helpers::Body::Static("<p>page</p>"));
  // The length still comes from the body that is not sent: "<p>page</p>" has 11 bytes, and 11 is
  // announced.
  res.omit_body = true;
  EXPECT_EQ(AnswerHead(res, true, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\n\r\n");
}

}  // namespace
}  // namespace http
