/*
 * Checks what Prepare makes of a handler's response and how Deliver then answers a request from
 * it: which coding is sent, which tag goes with it, and when a 304 replaces the body. One helper
 * builds the response a handler would give and another plays a single GET, so one prepared answer
 * can be asked again with other headers. The last test holds PrepareFor, which knows the request
 * beforehand, to the same result as the full set.
 */
#include "http/cache/prepared_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

Response Answer(int status, std::string type, std::string body) {
  Response res;
  res.Send(status, std::move(type), helpers::Body::Owned(std::move(body)));
  res.SetHeader("Cache-Control", "public, no-cache");
  return res;
}

Response serve(const PreparedAnswer& answer, Headers headers) {
  Request req;
  req.method = "GET";
  req.path = "/";
  req.headers = std::move(headers);
  Response res;
  Deliver(req, answer, res);
  return res;
}

// Repetitive and long enough for both coded forms to come out smaller than the page, which the
// tests below rely on.
const std::string kPage = [] {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "<p>paragraph " + std::to_string(i) + "</p>\n";
  return s;
}();

TEST(PreparedAnswerTest, CodingsValidatorsAndVary) {
  const PreparedAnswer page = Prepare(Answer(200, "text/html; charset=utf-8", kPage), {});
  const std::string tag(serve(page, {}).Header("ETag").value_or(""));
  ASSERT_EQ(tag.size(), 34u);
  // The tag is 34 characters with its quotes. Taking the first 33 drops the closing quote, so the
  // suffix lands inside the quotes and a new one closes them.
  const std::string gz_tag = tag.substr(0, 33) + "-gzip\"";
  const std::string br_tag = tag.substr(0, 33) + "-br\"";
  const struct {
    Headers headers;
    int status;
    std::string encoding;
    std::string etag;
    bool body;
  } cases[] = {
      {{}, 200, "", tag, true},
      {{{"Accept-Encoding", "gzip"}}, 200, "gzip", gz_tag, true},
      {{{"Accept-Encoding", "gzip, br"}}, 200, "br", br_tag, true},
      {{{"If-None-Match", tag}}, 304, "", tag, false},
      // the tag of another coding doesn't validate this one
      {{{"If-None-Match", gz_tag}}, 200, "", tag, true},
      {{{"Accept-Encoding", "gzip"}, {"If-None-Match", gz_tag}}, 304, "", gz_tag, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "plain" : c.headers.back().second);
    const Response res = serve(page, c.headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Content-Encoding").value_or(""), c.encoding);
    EXPECT_EQ(res.Header("ETag").value_or(""), c.etag);
    // Vary is wanted on identity answers and on the 304 as well: without it a shared cache could
    // hand one client's coding to another that did not ask for it.
    EXPECT_EQ(res.Header("Vary").value_or(""), "Accept-Encoding");
    EXPECT_EQ(res.Header("Cache-Control").value_or(""), "public, no-cache");
    // Content-Type goes with the body, so the 304 lacks it while keeping its tag, Vary and
    // Cache-Control.
    EXPECT_EQ(res.Header("Content-Type").has_value(), c.status == 200);
    if (c.body) {
      EXPECT_GT(res.body.size(), 0u);
      if (c.encoding.empty()) {
        EXPECT_EQ(res.body.view(), kPage);
      } else {
        EXPECT_LT(res.body.size(), kPage.size());
      }
    } else {
      EXPECT_TRUE(res.body.empty());
    }
  }
}

TEST(PreparedAnswerTest, WhatIsNeverCoded) {
  const struct {
    int status;
    const char* type;
    std::string body;
    bool etag;
  } cases[] = {
      {200, "image/png", kPage, true},                  // images keep their bytes
      {200, "text/html; charset=utf-8", "tiny", true},  // too small to gain
      {404, "text/html; charset=utf-8", kPage, false},  // failures: as built
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const PreparedAnswer answer = Prepare(Answer(c.status, c.type, c.body), {});
    // Both codings are accepted here, so an uncoded reply is due to the answer and not to the
    // request.
    const Response res = serve(answer, {{"Accept-Encoding", "br, gzip"}});
    EXPECT_EQ(res.status, c.status);
    EXPECT_FALSE(res.Header("Content-Encoding"));
    EXPECT_EQ(res.body.view(), c.body);
    EXPECT_EQ(res.Header("ETag").has_value(), c.etag);
  }
}

TEST(PreparedAnswerTest, KeepsTheHandlersTagAndHonoursItsDate) {
  Response res = Answer(200, "text/css", kPage);
  res.SetHeader("ETag", "\"mine\"");
  res.SetHeader("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
  res.SetHeader("Vary", "HX-Request");
  const PreparedAnswer answer = Prepare(std::move(res), {});
  const Response plain = serve(answer, {});
  EXPECT_EQ(plain.Header("ETag").value_or(""), "\"mine\"");
  EXPECT_EQ(plain.Header("Vary").value_or(""), "HX-Request, Accept-Encoding");
  // No If-None-Match is sent, so the date decides: a copy as new as Last-Modified gets 304, one
  // dated a day earlier gets the page.
  EXPECT_EQ(serve(answer, {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}).status, 304);
  EXPECT_EQ(serve(answer, {{"If-Modified-Since", "Sat, 05 Nov 1994 08:49:37 GMT"}}).status, 200);
}

// An answer made for one request is the one the full set would give it,
// and holds no coded form that it does not send.
TEST(PreparedAnswerTest, PreparedForOneRequestAnswersAsTheFullSet) {
  std::string noise;  // bytes that no coding makes smaller
  // Unsigned arithmetic wraps, so the bytes are the same on each run. They come from the high bits
  // of x because the low bits of such a generator repeat after a short period, which could let the
  // noise compress.
  for (unsigned x = 1; noise.size() < 2000; x = x * 1103515245u + 12345u) noise += static_cast<char>(x >> 23);
  const std::string accepts[] = {
      "",         "gzip", "br",    "gzip, br",           "gzip;q=1, br;q=0.5", "br;q=0, gzip",
      "identity", "*",    "*;q=0", "compress, x-unknown"};
  for (const std::string& body : {kPage, noise}) {
    for (const std::string& accept : accepts) {
      SCOPED_TRACE(accept + (body == noise ? " (noise)" : ""));
      Request req;
      req.method = "GET";
      if (!accept.empty()) req.headers = {{"Accept-Encoding", accept}};
      const PreparedAnswer full = Prepare(Answer(200, "text/plain", body), {});
      const PreparedAnswer once = PrepareFor(req, Answer(200, "text/plain", body), {});
      EXPECT_LE(once.forms.size(), 2u);
      // Only one form is left for the noise, so these rows cover a client that accepts a coding
      // for which there is no coded form to send.
      if (body == noise) {
        EXPECT_EQ(full.forms.size(), 1u) << "the noise must not compress";
      }
      const Response want = serve(full, req.headers);
      const Response got = serve(once, req.headers);
      EXPECT_EQ(got.status, want.status);
      // Headers are compared whole, so the tag, Vary and Content-Encoding must agree too.
      EXPECT_EQ(got.headers, want.headers);
      EXPECT_EQ(got.body.view(), want.body.view());
    }
  }
}

}  // namespace
}  // namespace http
