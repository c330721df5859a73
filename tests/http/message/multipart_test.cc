/*
 * Checks the splitting of a multipart/form-data body into named parts. Upload wraps a content type
 * and a body into a request, GoodBody supplies a three-part body, and the tests look at the parts
 * or at the error text. The parts point into the request's body, so the request has to outlive
 * them.
 */
#include "http/message/multipart.h"

#include <gtest/gtest.h>

namespace http {
namespace {

constexpr char kType[] = "multipart/form-data; boundary=XyZ";

Request Upload(std::string content_type, std::string body) {
  Request req;
  req.method = "POST";
  // An empty type leaves the header out, which gives the "no Content-Type" row its case.
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", std::move(content_type));
  req.body = helpers::Body::Owned(std::move(body));
  return req;
}

std::string GoodBody() {
  // The file's bytes hold a NUL and a near-boundary.
  static constexpr char kBody[] =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n"
      "\r\n"
      "Sunset\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"file\"; filename=\"sun set.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "\x89PNG\r\n\x00\x01--Xy\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"description\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ--\r\n";
  // The length is passed explicitly because the body holds a NUL, at which a plain C string
  // conversion would stop. The 1 taken off is the literal's own terminator.
  return std::string(kBody, sizeof kBody - 1);
}

TEST(ParseMultipart, SplitsPartsAsViewsOfTheBody) {
  // The request is a named variable because the parts read below are views of its body.
  const Request req = Upload(kType, GoodBody());
  const auto got = ParseMultipart(req);
  ASSERT_TRUE(got.ok()) << got.err.message();
  ASSERT_EQ(got.value.size(), 3u);

  const MultipartPart& title = got.value[0];
  EXPECT_EQ(title.name, "title");
  EXPECT_EQ(title.filename, std::nullopt);
  EXPECT_EQ(title.content, "Sunset");

  const MultipartPart& file = got.value[1];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.filename, "sun set.png");
  EXPECT_EQ(file.content_type, "image/png");
  // The 12 bytes are 4 for "\x89PNG", 2 for the line break, 2 for the NUL and the \x01, and 4 for
  // "--Xy". The line break before the real boundary belongs to the boundary, not to the content.
  EXPECT_EQ(file.content, std::string_view("\x89PNG\r\n\x00\x01--Xy", 12));
  // the bytes are the request's own, not a copy
  EXPECT_GE(file.content.data(), req.body.data());
  EXPECT_LE(file.content.data() + file.content.size(), req.body.data() + req.body.size());

  EXPECT_EQ(got.value[2].name, "description");
  EXPECT_EQ(got.value[2].content, "");
}

TEST(ParseMultipart, ExtendedFileName) {
  const Request req =
      Upload(kType,
             "--XyZ\r\n"
             "Content-Disposition: form-data; name=\"file\"; filename*=utf-8''caf%C3%A9.txt\r\n"
             "\r\n"
             "x\r\n"
             "--XyZ--\r\n");
  const auto got = ParseMultipart(req);
  ASSERT_TRUE(got.ok()) << got.err.message();
  ASSERT_EQ(got.value.size(), 1u);
  // The charset prefix is gone and the escapes are decoded to the two UTF-8 bytes of the accented
  // letter.
  EXPECT_EQ(got.value[0].filename, "caf\xc3\xa9.txt");
}

TEST(ParseMultipart, RefusesWhatItCantSplit) {
  const std::string good = GoodBody();
  // The truncated row cuts 9 characters, exactly the closing "--XyZ--" and its line break, so all
  // the parts are there but the end mark is not.
  const struct {
    std::string what;
    std::string content_type;
    std::string body;
    std::string want_error;  // a part of the message
  } cases[] = {
      {"no Content-Type", "", good, "no Content-Type"},
      {"not multipart", "application/x-www-form-urlencoded", good, "not multipart/form-data"},
      {"no boundary", "multipart/form-data", good, "no boundary"},
      {"bad boundary", "multipart/form-data; boundary=\"a b \"", good, "invalid boundary"},
      {"truncated", kType, good.substr(0, good.size() - 9), "truncated"},
      {"other boundary", "multipart/form-data; boundary=Other", good, "truncated"},
      {"no parts", kType, "--XyZ--\r\n", "no parts"},
      {"part without headers end", kType, "--XyZ\r\nContent-Disposition: form-data\r\n--XyZ--\r\n",
       "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The request is a temporary that is gone after this statement, so only the error is read from
    // the result.
    const auto got = ParseMultipart(Upload(c.content_type, c.body));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.err.message().find(c.want_error), std::string::npos) << got.err.message();
  }
}

}  // namespace
}  // namespace http
