/*
 * Covers the accessors of Request and the header handling of Response. Requests are built by hand
 * from a header list, and lookups are expected to ignore the case of header names, to return the
 * first match, and to give nullopt when there is none. Cookie names, in contrast, are matched with
 * their case.
 */
#include "http/message/message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace http {
namespace {

Request WithHeaders(Headers headers) {
  Request req;
  req.headers = std::move(headers);
  return req;
}

TEST(RequestCookie, ReadsTheFirstWellFormedCookieOfAName) {
  struct Case {
    std::string what;
    std::vector<std::string> cookie_headers;
    // An empty string means the cookie is there with no value; nullopt means no usable cookie was
    // found.
    std::optional<std::string> want;
  };
  // A malformed pair is skipped and the search goes on, so a good cookie of the same name behind
  // it still counts. The control byte row joins two strings because "\x01b" in one literal would
  // be read as a single, longer hex escape.
  const Case cases[] = {
      {"plain", {"X-Server-Auth=abc"}, "abc"},
      {"among others, with odd spacing", {"a=1;X-Server-Auth=abc ;  b=2"}, "abc"},
      {"first of a name wins", {"X-Server-Auth=first; X-Server-Auth=second"}, "first"},
      {"first header wins", {"X-Server-Auth=one", "X-Server-Auth=two"}, "one"},
      {"found in a later header", {"a=1", "b=2; X-Server-Auth=late"}, "late"},
      {"double-quoted", {"X-Server-Auth=\"abc\""}, "abc"},
      {"query-unescaped", {"X-Server-Auth=a%2Fb+c"}, "a/b c"},
      {"empty value", {"X-Server-Auth="}, ""},
      {"name is case-sensitive", {"x-server-auth=abc"}, std::nullopt},
      {"prefix of another name", {"X-Server-Auth-Old=abc"}, std::nullopt},
      {"missing", {"a=1; b=2"}, std::nullopt},
      {"no Cookie header", {}, std::nullopt},
      {"pair without '=' skipped", {"X-Server-Auth; X-Server-Auth=abc"}, "abc"},
      {"lone quote skipped", {"X-Server-Auth=\"abc; X-Server-Auth=ok"}, "ok"},
      {"backslash skipped", {"X-Server-Auth=a\\b"}, std::nullopt},
      {"control byte skipped", {std::string("X-Server-Auth=a\x01") + "b"}, std::nullopt},
      {"bad escape skipped", {"X-Server-Auth=%zz; X-Server-Auth=ok"}, "ok"},
      {"'=' inside the value kept", {"X-Server-Auth=a=b"}, "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers headers = {{"Host", "localhost"}};
    // Each entry becomes a Cookie header of its own, which lets the rows test the search across
    // repeated headers.
    for (const auto& value : c.cookie_headers) headers.emplace_back("Cookie", value);
    EXPECT_EQ(WithHeaders(headers).Cookie("X-Server-Auth"), c.want);
  }
}

TEST(RequestCookie, HeaderNameIsCaseInsensitive) {
  EXPECT_EQ(WithHeaders({{"cookie", "a=1"}}).Cookie("a"), "1");
}

TEST(RequestHeader, FirstOfANameIgnoringCase) {
  const Request req = WithHeaders({{"Accept", "a"}, {"X-Thing", "first"}, {"x-thing", "second"}});
  EXPECT_EQ(req.Header("X-THING"), "first");
  EXPECT_EQ(req.Header("X-Other"), std::nullopt);
}

TEST(RequestMediaType, LowerCasedWithoutParameters) {
  const struct {
    std::optional<std::string> header;
    std::string want;
  } cases[] = {
      {"application/json", "application/json"},
      {"Multipart/Form-Data; boundary=XyZ", "multipart/form-data"},
      {" text/plain ;charset=utf-8", "text/plain"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Request req;
    if (c.header) req.headers.emplace_back("content-type", *c.header);
    EXPECT_EQ(req.MediaType(), c.want) << c.header.value_or("<none>");
  }
}

TEST(RequestParam, OnlyWhatTheRouteSupplied) {
  Request req;
  // Fills the map directly, in the place of a router that matched a route.
  req.params.emplace("id", "42");
  EXPECT_EQ(req.Param("id"), "42");
  EXPECT_EQ(req.Param("file"), std::nullopt);
}

TEST(Response, SetHeaderReplacesEveryCaseOfTheNameAddHeaderRepeats) {
  Response res;
  res.AddHeader("Set-Cookie", "a=1");
  res.AddHeader("Set-Cookie", "b=2");
  res.AddHeader("content-type", "text/html");
  res.SetHeader("Content-Type", "text/plain");
  // Send sets the content type as SetHeader does, so the "text/plain" from the line before is
  // replaced too. One Content-Type is left of the three that were written, and the two Set-Cookie
  // entries keep their order.
  res.Send(201, "application/json", helpers::Body::Static("{}"));

  const Headers want = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Type", "application/json"}};
  EXPECT_EQ(res.headers, want);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body.view(), "{}");
}

}  // namespace
}  // namespace http
