/*
 * Checks how request bodies become typed records. Bind picks a parser by the request's
 * Content-Type and fills credentials or a document, while BindUpload takes multipart bodies only
 * and fills an image. Both report through a helpers::Error that is true on failure, so tests look
 * at the error first and then at the fields. Requests come from the local Body helper or, for
 * multipart, from the fixture's MultipartRequest.
 */
#include "controller/binding.h"

#include <gtest/gtest.h>

#include "controller/handler_fixture.h"

namespace controller {
namespace {

using controller_testing::MultipartRequest;

// Builds a POST request that owns its bytes. An empty content_type leaves the header out
// altogether, which is how the missing-type case is made.
http::Request Body(std::string content_type, std::string body) {
  http::Request req;
  req.method = "POST";
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", std::move(content_type));
  req.body = helpers::Body::Owned(std::move(body));
  return req;
}

// One request with its expected outcome. The fields are compared after a failure too, so a case
// with an error also states what must be left in them.
struct CredentialsCase {
  const char* label;
  http::Request req;
  std::string error;  // empty: binding succeeds
  std::string username;
  std::string password;
};

// Form keys match exactly first and without regard to case only as a fallback:
// "Username=wrong&username=ada" gives ada, although the other spelling comes first. Among equal
// keys the first wins. A part with a file name is not a text field, so that username stays empty.
TEST(BindingTest, CredentialsByMediaType) {
  // clang-format off
  const std::vector<CredentialsCase> cases = {
      {"json", Body("application/json", R"({"username":"ada","password":"pw"})"), "", "ada", "pw"},
      {"json keys ignore case", Body("application/json; charset=utf-8", R"({"USERNAME":"ada","Password":"pw"})"),
       "", "ada", "pw"},
      {"empty json body", Body("application/json", ""), "EOF", "", ""},
      {"url-encoded form", Body("application/x-www-form-urlencoded", "username=ada&password=p%26w+x"),
       "", "ada", "p&w x"},
      {"form: exact key beats other case",
       Body("application/x-www-form-urlencoded", "Username=wrong&username=ada&password=pw"), "",
       "ada", "pw"},
      {"form: other case when no exact key",
       Body("application/x-www-form-urlencoded", "USERNAME=ada&password=pw"), "", "ada", "pw"},
      {"form: first of repeated keys", Body("application/x-www-form-urlencoded",
                                            "username=ada&username=bob&password=pw"),
       "", "ada", "pw"},
      {"multipart form", MultipartRequest({{"username", "ada", {}}, {"password", "pw", {}}}), "",
       "ada", "pw"},
      {"multipart file part is no field",
       MultipartRequest({{"username", "ada", "a.txt"}, {"password", "pw", {}}}), "", "", "pw"},
      {"missing keys stay empty", Body("application/x-www-form-urlencoded", "other=1"), "", "", ""},
  };
  for (const CredentialsCase& tc : cases) {
    SCOPED_TRACE(tc.label);
    helpers::Credentials got;
    helpers::Error err = Bind(tc.req, got);
    // A successful bind has an empty message, so this one comparison covers both outcomes.
    EXPECT_EQ(err.message(), tc.error);
    EXPECT_EQ(got.Username, tc.username);
    EXPECT_EQ(got.Password, tc.password);
  }
}

TEST(BindingTest, UnsupportedOrMissingMediaTypeFails) {
  for (const char* type : {"text/plain", ""}) {
    SCOPED_TRACE(type);
    helpers::Credentials got;
    EXPECT_TRUE(Bind(Body(type, "username=ada&password=pw"), got));
    // The body would be a valid form, so an empty name shows that the content is not guessed at
    // when the type does not fit.
    EXPECT_EQ(got.Username, "");
  }
}

TEST(BindingTest, DocumentFormUsesFieldNamesNotJsonKeys) {
  helpers::Document doc;
  // Both "Title=T" and "title=no" are sent; the exact name wins. Row arrives as text and is
  // converted to the number 7.
  helpers::Error err = Bind(Body("application/x-www-form-urlencoded",
                                 "Title=T&Body=B&Category=blog&Created=now&Ident=abc&Row=7&title=no"),
                            doc);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(doc.Title, "T");
  EXPECT_EQ(doc.Body, "B");
  EXPECT_EQ(doc.Category, "blog");
  EXPECT_EQ(doc.Created, "now");
  EXPECT_EQ(doc.Ident.str(), "abc");
  EXPECT_EQ(doc.Row, 7);

  helpers::Document json_keys_only;
  ASSERT_FALSE(Bind(Body("application/x-www-form-urlencoded", "body=B&id=abc"), json_keys_only));
  // "body" still matches Body, letter case aside; "id" names no field.
  EXPECT_EQ(json_keys_only.Body, "B");
  EXPECT_TRUE(json_keys_only.Ident.empty());
}

// Text that is not a number fails the whole bind instead of leaving Row at a default.
TEST(BindingTest, DocumentFormRowMustBeAnInteger) {
  helpers::Document doc;
  EXPECT_TRUE(Bind(Body("application/x-www-form-urlencoded", "Row=seven"), doc));
}

TEST(BindingTest, DocumentJsonUsesJsonKeys) {
  helpers::Document doc;
  // The identifier is called "id" in JSON but Ident in a form, where "id" is ignored.
  ASSERT_FALSE(Bind(Body("application/json", R"({"id":"abc","Title":"T","body":"B"})"), doc));
  EXPECT_EQ(doc.Ident.str(), "abc");
  EXPECT_EQ(doc.Title, "T");
  EXPECT_EQ(doc.Body, "B");
}

TEST(BindingTest, UploadBindsTextsAndViewsTheFilePart) {
  // The request is a named variable because image.File points into its body; a temporary would be
  // gone before the checks below.
  http::Request req = MultipartRequest(
      {{"title", "Sunset", {}}, {"description", "over the bay", {}}, {"file", "PNGDATA", "s.png"}});
  helpers::Image image;
  helpers::Error err = BindUpload(req, image);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(image.Title, "Sunset");
  EXPECT_EQ(image.Desc, "over the bay");
  ASSERT_TRUE(image.File.has_value());
  EXPECT_EQ(image.File->Filename, "s.png");
  EXPECT_EQ(image.File->Content, "PNGDATA");
  // A view into the request body, not a copy.
  EXPECT_GE(image.File->Content.data(), req.body.data());
  EXPECT_LE(image.File->Content.data() + image.File->Content.size(), req.body.data() + req.body.size());
}

TEST(BindingTest, UploadWithoutFilePartOrMultipart) {
  helpers::Image no_file;
  // The part is called "file" but has no file name, so it counts as text. Binding succeeds and
  // File stays empty, so callers must test for it.
  ASSERT_FALSE(BindUpload(MultipartRequest({{"title", "t", {}}, {"file", "not a file part", {}}}), no_file));
  EXPECT_FALSE(no_file.File.has_value());

  helpers::Image not_multipart;
  EXPECT_TRUE(BindUpload(Body("application/x-www-form-urlencoded", "title=t"), not_multipart));
  helpers::Image broken;
  // The type is right, but the declared boundary never occurs in the body, and that is an error,
  // not an empty form.
  EXPECT_TRUE(BindUpload(Body("multipart/form-data; boundary=zz", "no parts here"), broken));
}

}  // namespace
}  // namespace controller

// clang-format on
