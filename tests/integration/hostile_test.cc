// Hostile input against the real server: broken, deep and oversized bodies
// on every JSON and upload endpoint, oversized headers, odd and repeated
// session cookies, and line breaks meant to split headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/hostile_site.h"

namespace hostile_testing {
namespace {

// --- JSON bodies --------------------------------------------------------------

struct JsonEndpoint {
  // The method is part of the key because /admin/posts is listed twice, once as POST and once as
  // PATCH, and both entries are expected to answer 500.
  const char* method;
  const char* path;
  int refusal;  // the status of a body that can't be bound
};

// The login and the furniture endpoints answer 400; the post editor's
// endpoints answer a red status fragment with 500.
// clang-format off
constexpr JsonEndpoint kJsonEndpoints[] = {
    {"POST", "/login", 400},       {"POST", "/admin/menu", 400},  {"POST", "/admin/navbar", 400},
    {"POST", "/admin/asset", 400}, {"POST", "/admin/panel", 400}, {"POST", "/admin/posts", 500},
    {"PATCH", "/admin/posts", 500},
};
// clang-format on

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  // Reserving the full length first keeps the loop to one allocation: the deepest caller repeats a
  // 5-byte piece 30000 times, which makes 150000 bytes.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Bodies that no record binds from.
std::vector<std::pair<std::string, std::string>> BrokenJsonBodies() {
  // Each pair is a label for failure messages and the exact bytes to send. The raw NUL body passes
  // its length, 14, because a plain literal would end at the NUL. The control byte body is split
  // into two literals so that the b after \x01 isn't read as a further hex digit. The record with
  // 5000 opening and 5000 closing brackets is balanced, so depth and type, not syntax, are what
  // can refuse it.
  return {
      {"empty", ""},
      {"blanks", "  \r\n\t "},
      {"open brace", "{"},
      {"key without value", R"({"link":)"},
      {"unterminated string", R"({"link":"abc)"},
      {"unterminated array", "[1,2"},
      {"bad literal", "nul"},
      {"bare string", R"("a string")"},
      {"bare number", "42"},
      {"array", "[]"},
      {"null", "null"},
      {"trailing garbage", R"({"link":"x"}})"},
      {"two documents", R"({"link":"x"} {"text":"y"})"},
      {"single quotes", "{'link':'x'}"},
      {"trailing comma", R"({"link":"x",})"},
      {"NaN", R"({"link":NaN})"},
      {"100000 [", std::string(100000, '[')},
      {"deep objects", Repeat(R"({"a":)", 30000)},
      {"deep inside a record", R"({"tables":{"a":)" + std::string(5000, '[') + std::string(5000, ']') + "}}"},
      {"invalid UTF-8", "{\"link\":\"\xff\xfe\",\"text\":\"x\"}"},
      {"overlong UTF-8", "{\"link\":\"\xc0\xaf\"}"},
      {"UTF-8 surrogate", "{\"link\":\"\xed\xa0\x80\"}"},
      {"lone surrogate escape", R"({"link":"\ud800"})"},
      {"raw control byte",
       "{\"link\":\"a\x01"
       "b\"}"},
      {"raw NUL", std::string("{\"link\":\"a\0b\"}", 14)},
  };
}

// The 25 bodies go to each of the 7 endpoints, so this makes 175 requests. A case passes when the
// status is the endpoint's own refusal and the snapshots around the request are equal.
TEST_F(HostileSite, JsonEndpointsRefuseBrokenBodies) {
  const auto bodies = BrokenJsonBodies();
  for (const JsonEndpoint& endpoint : kJsonEndpoints) {
    for (const auto& [name, body] : bodies) {
      // Taken anew for each body, so a stored record is reported against the request that stored
      // it and not against the ones after it.
      const Snapshot before = Take();
      // The session goes along so that the admin endpoints get as far as the body. Without it a
      // refusal could come from the missing login and would say nothing about the parser.
      const FetchResult r = Fetch(endpoint.method, url_ + endpoint.path, WithSession(kJson), body);
      // The comparison is exact, so a dropped connection, which shows as status 0, fails here as
      // well. The answer is cut to 200 bytes to keep the message readable.
      EXPECT_EQ(r.status, endpoint.refusal) << endpoint.method << " " << endpoint.path << ", " << name << ": "
                                            << r.error << r.body.substr(0, 200);
      // Kept in a variable because it's used twice: for the comparison and for the description of
      // what was stored.
      const Snapshot after = Take();
      EXPECT_EQ(after, before) << endpoint.path << ", " << name << " stored: " << Describe(after);
    }
    // Run once per endpoint, so a server that stopped answering is tied to the bodies sent to that
    // endpoint.
    ExpectServing(endpoint.path);
  }
}

// These bodies are well-formed JSON, so they pass the parser and must be refused while fields are
// bound or base64 is decoded. QUJD is the base64 of ABC; QUJDRA has 6 characters and lacks the two
// padding signs that would complete its second group of 4. The Row values probe integers:
// 18446744073709551615 is 2^64 - 1, one past what an unsigned 64-bit range leaves room for and far
// above a signed one, and 1.5 is no integer.
TEST_F(HostileSite, JsonEndpointsRefuseWrongTypesAndBadBase64) {
  const struct {
    const char* path;
    const char* method;
    const char* body;
  } cases[] = {
      {"/login", "POST", R"({"username":1,"password":"x"})"},
      {"/login", "POST", R"({"username":["admin"],"password":"correct horse"})"},
      {"/admin/menu", "POST", R"({"link":1,"text":"x"})"},
      {"/admin/menu", "POST", R"({"link":"/x","text":{"a":1}})"},
      {"/admin/menu", "POST", R"({"link":"/x","text":true})"},
      {"/admin/navbar", "POST", R"({"png":5,"link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"@@@@","link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"QUJDRA","link":"a.png","redirect":"/"})"},  // padding missing
      {"/admin/navbar", "POST", R"({"png":"QUJD====","link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"QU JD","link":"a.png","redirect":"/"})"},
      {"/admin/navbar", "POST", R"({"png":"QUJD","link":"a.png","redirect":false})"},
      {"/admin/asset", "POST", R"({"Name":"x.png","Data":"not base64!"})"},
      {"/admin/asset", "POST", R"({"Name":"x.png","Data":"QUJD\u0000"})"},
      {"/admin/asset", "POST", R"({"Name":7,"Data":"QUJD"})"},
      {"/admin/asset", "POST", R"({"Name":"x.png","Data":[65,66]})"},
      {"/admin/panel", "POST", R"({"tables":[1]})"},
      {"/admin/panel", "POST", R"({"tables":{"a":"x"}})"},
      {"/admin/panel", "POST", R"({"tables":{"a":[1]}})"},
      {"/admin/panel", "POST", R"({"tables":{"a":[{"display_name":2,"link":"/x"}]}})"},
      {"/admin/posts", "POST", R"({"title":5,"body":"b","category":"blog"})"},
      {"/admin/posts", "POST", R"({"title":"t","body":[],"category":"blog"})"},
      {"/admin/posts", "POST", R"({"title":"t","Row":"x"})"},
      {"/admin/posts", "POST", R"({"title":"t","Row":18446744073709551615})"},
      {"/admin/posts", "POST", R"({"title":"t","Row":1.5})"},
      // A number beyond any double is still a number: a field that holds
      // integers refuses it (where Row is unknown, it is ignored).
      {"/admin/posts", "POST", R"({"title":"t","Row":1e400})"},
      {"/admin/posts", "PATCH", R"({"id":5,"title":"t"})"},
  };
  for (const auto& c : cases) {
    // The view makes this a comparison of text; two const char pointers would be compared by
    // address. Both POST and PATCH on /admin/posts take the 500 branch.
    const int want = std::string_view(c.path) == "/admin/posts" ? 500 : 400;
    const Snapshot before = Take();
    const FetchResult r = Fetch(c.method, url_ + c.path, WithSession(kJson), c.body);
    EXPECT_EQ(r.status, want) << c.path << " " << c.body << ": " << r.body.substr(0, 200);
    // The second snapshot is taken inside the assertion, so this line has to stay after the
    // request.
    EXPECT_EQ(Take(), before) << c.path << " " << c.body << " stored something";
  }
  ExpectServing("wrong types");
}

TEST_F(HostileSite, BodiesOverTheLimitAreRefusedUnread) {
  // A well-formed record whose one text is long enough to cross the limit.
  const auto padded = [](std::size_t size) {
    // The head is 21 bytes and the closing quote and brace are 2, so the filler is size - 23 and
    // the body comes out at exactly size bytes: 1000 gives 977 letters. A size below 23 would wrap
    // around in the unsigned subtraction, so limits must stay above that.
    const std::string head = R"({"link":"/x","text":")";
    return head + std::string(size - head.size() - 2, 'a') + "\"}";
  };
  for (const JsonEndpoint& endpoint : kJsonEndpoints) {
    // /login is the one endpoint in the table held to the public limit; the others use the admin
    // limit.
    const bool is_public = std::string_view(endpoint.path) == "/login";
    const std::size_t limit = is_public ? kPublicLimit : kAdminLimit;
    const Snapshot before = Take();
    // One byte over is the smallest body that must be refused, so a limit that is off by one shows
    // here. The record is otherwise well formed, which leaves its size as the thing under test.
    const FetchResult r = Fetch(endpoint.method, url_ + endpoint.path, WithSession(kJson), padded(limit + 1));
    // 413, or the connection is closed before the body is read (status 0).
    EXPECT_TRUE(r.status == 413 || r.status == 0)
        << endpoint.method << " " << endpoint.path << ": " << r.status << " " << r.body.substr(0, 200);
    EXPECT_EQ(Take(), before) << endpoint.path;
  }
  ExpectServing("oversized bodies");
}

// --- multipart uploads ---------------------------------------------------------

std::string UploadBody(const std::string& boundary, const std::string& file) {
  // Builds a complete form with title, description and file. The line break before each delimiter
  // belongs to the delimiter, not to the part, so the file's bytes arrive with nothing added. The
  // boundary is inserted as given, without quoting, which lets a caller use one that contains a
  // quote.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n" +  //
         "--" + boundary + "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nD\r\n" + "--" +
         boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n" +
         "Content-Type: image/png\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
}

TEST_F(HostileSite, UploadsRefuseBrokenMultipart) {
  // Most cases below reuse this valid body and spoil just the Content-Type or the end, so the
  // refusal can be traced to that one change.
  const std::string good = UploadBody("XyZ", "\x89PNG-bytes");
  const struct {
    const char* name;
    std::string content_type;
    // The cut of 20 bytes reaches into the file: the closing delimiter with its line breaks is 11
    // bytes, and the other 9 come off the 10-byte file, leaving a single byte of it. The
    // 100-character boundary is over the 70 that MIME allows, though header and body agree on it.
    std::string body;
  } cases[] = {
      {"no boundary", "multipart/form-data", good},
      {"empty boundary", "multipart/form-data; boundary=", good},
      {"other boundary", "multipart/form-data; boundary=AbC", good},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(100, 'b'),
       UploadBody(std::string(100, 'b'), "x")},
      {"boundary with a quote", "multipart/form-data; boundary=\"a\\\"b\"", UploadBody("a\"b", "x")},
      {"truncated in the file", "multipart/form-data; boundary=XyZ", good.substr(0, good.size() - 20)},
      {"truncated in part headers", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-da"},
      {"no blank line after part headers", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\nbytes\r\n--XyZ--\r\n"},
      {"no file part", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n--XyZ--\r\n"},
      {"file part without a name", "multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; filename=\"a.png\"\r\n\r\nx\r\n--XyZ--\r\n"},
      {"empty body", "multipart/form-data; boundary=XyZ", ""},
      {"closing boundary only", "multipart/form-data; boundary=XyZ", "--XyZ--\r\n"},
      {"JSON instead", "application/json", R"({"title":"T","file":"eA=="})"},
      {"plain text", "text/plain", "hello"},
      {"no content type", "", good},
  };
  for (const char* path : {"/admin/upload", "/admin/images/upload"}) {
    for (const auto& c : cases) {
      HeaderList headers;
      // An empty content type stands for no header at all, which is a different case from a header
      // with an empty value.
      if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
      const Snapshot before = Take();
      const FetchResult r = Fetch("POST", url_ + path, WithSession(headers), c.body);
      EXPECT_EQ(r.status, 500) << path << ", " << c.name << ": " << r.error << r.body.substr(0, 200);
      // The status alone doesn't show that the upload handler wrote the answer, so its red
      // fragment is looked for too.
      EXPECT_THAT(r.body, HasSubstr("red")) << path << ", " << c.name;
      EXPECT_EQ(Take(), before) << path << ", " << c.name << " stored something";
    }
  }
  ExpectServing("broken uploads");
}

TEST_F(HostileSite, UploadOverTheAdminLimitIsRefused) {
  // The file by itself is as long as the admin limit, so the part headers and delimiters around it
  // push the body over.
  const std::string body = UploadBody("XyZ", std::string(kAdminLimit, 'p'));
  // Without this the loop could pass or fail for reasons that have nothing to do with size.
  ASSERT_GT(body.size(), kAdminLimit);
  for (const char* path : {"/admin/upload", "/admin/images/upload"}) {
    const Snapshot before = Take();
    const FetchResult r = Fetch("POST", url_ + path,
                                WithSession({{"Content-Type", "multipart/form-data; boundary=XyZ"}}), body);
    EXPECT_TRUE(r.status == 413 || r.status == 0) << path << ": " << r.status;
    EXPECT_EQ(Take(), before) << path;
  }
  ExpectServing("an oversized upload");
}

// --- headers ---------------------------------------------------------------------

TEST_F(HostileSite, OversizedHeadersAreRefused) {
  std::string many;
  // These 150 lines come to 2440 bytes together, far less than the 20 KiB cases, so what they test
  // is the number of fields and not their length.
  for (int i = 0; i < 150; ++i) many += "X-Filler-" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* name;
    std::string target;
    // Whole header lines, each with its own line break, because they're put into the request as
    // text. The long URL case needs none.
    std::string headers;
  } cases[] = {
      {"a 20 KiB header value", "/", "X-Big: " + std::string(20 * 1024, 'v') + "\r\n"},
      {"a 20 KiB cookie", "/admin/panel", "Cookie: X-Server-Auth=" + std::string(20 * 1024, 'c') + "\r\n"},
      {"a 2 KiB header name", "/", "X-" + std::string(2048, 'n') + ": v\r\n"},
      {"150 header fields", "/", many},
      {"a 10 KiB URL", "/writing/" + std::string(10 * 1024, 'u'), ""},
  };
  for (const auto& c : cases) {
    const probe::RawAnswer r = probe::RawGet(port(), c.target, c.headers);
    // Refused with an answer, or by closing the connection.
    EXPECT_TRUE(r.status == 0 || r.status >= 400) << c.name << ": " << r.head;
    // Checked after each case, so a failure names the request that came just before it.
    ExpectServing(c.name);
  }
}

// --- session cookies ------------------------------------------------------------------

TEST_F(HostileSite, FirstSessionCookieCountsAndOddOnesAreRefused) {
  const std::string t = token_;
  const struct {
    const char* name;
    std::string headers;  // whole header lines
    // The rule behind this column is that the first cookie of that name decides, within one header
    // and across two. A valid token after a bogus one therefore doesn't admit, while a bogus one
    // after a valid token does no harm. Name and value must match exactly, so a changed case, a
    // suffix or a shortened token is refused. The shortened one relies on the token being longer
    // than 35 characters, since substr would otherwise return it whole.
    bool admitted;
  } cases[] = {
      {"the token", "Cookie: X-Server-Auth=" + t + "\r\n", true},
      {"token first of two", "Cookie: X-Server-Auth=" + t + "; X-Server-Auth=bogus\r\n", true},
      {"token second of two", "Cookie: X-Server-Auth=bogus; X-Server-Auth=" + t + "\r\n", false},
      {"token in the first header", "Cookie: X-Server-Auth=" + t + "\r\nCookie: X-Server-Auth=bogus\r\n",
       true},
      {"token in the second header", "Cookie: X-Server-Auth=bogus\r\nCookie: X-Server-Auth=" + t + "\r\n",
       false},
      {"among other cookies", "Cookie: a=1; b=\"2\"; X-Server-Auth=" + t + "; c=3\r\n", true},
      {"name in other case", "Cookie: x-server-auth=" + t + "\r\n", false},
      {"token with a suffix", "Cookie: X-Server-Auth=" + t + "x\r\n", false},
      {"token prefix", "Cookie: X-Server-Auth=" + t.substr(0, 35) + "\r\n", false},
      {"token and NUL", "Cookie: X-Server-Auth=" + t + "%00\r\n", false},
      {"control byte", "Cookie: X-Server-Auth=" + t + "\x01\r\n", false},
      {"bad escape", "Cookie: X-Server-Auth=%zz\r\n", false},
      {"non-ASCII", "Cookie: X-Server-Auth=\xc3\xa9\xff\r\n", false},
      {"open quote", "Cookie: X-Server-Auth=\"" + t + "\r\n", false},
      {"no value", "Cookie: X-Server-Auth\r\n", false},
      {"empty value", "Cookie: X-Server-Auth=\r\n", false},
      {"no name", "Cookie: =" + t + "\r\n", false},
      {"only separators", "Cookie: ;;;;=;=;\r\n", false},
      {"empty header", "Cookie:\r\n", false},
      {"token in another header", "X-Server-Auth: " + t + "\r\n", false},
  };
  for (const auto& c : cases) {
    const probe::RawAnswer r = probe::RawGet(port(), "/admin/panel", c.headers);
    if (c.admitted) {
      // The admitted cases prove that the token works in raw requests. Without them the refusals
      // could all come from a token that was never valid.
      EXPECT_EQ(r.status, 200) << c.name;
    } else if (r.status == 302) {
      // A redirect is a refusal only when it leads to the login page.
      EXPECT_THAT(r.head, HasSubstr("Location: /login")) << c.name;
    } else {
      // A header the transport can't parse is refused before the guard.
      EXPECT_TRUE(r.status == 0 || r.status == 400) << c.name << ": " << r.head;
    }
  }
  ExpectServing("odd cookies");
}

// --- line breaks in echoed values ------------------------------------------------------

bool HasInjectedHeader(const std::string& head) {
  // The pattern starts with a line break, so the injected text counts only where it begins a
  // header line; the same text inside a Location value, with its breaks still encoded, doesn't
  // match. Case is ignored because header names are case-insensitive. The object is static so that
  // the expression is compiled once.
  static const std::regex kInjected(R"(\r\n(Set-Cookie: *injected|X-Injected))", std::regex::icase);
  return std::regex_search(head, kInjected);
}

TEST_F(HostileSite, LineBreaksInValuesNeverSplitHeaders) {
  // In this raw literal the breaks are a backslash and a letter, which is how JSON escapes them.
  // They become real line breaks when the server parses the body, so the values reach its handlers
  // unescaped.
  const std::string crlf = R"(\r\nSet-Cookie: injected=1\r\nX-Injected: 1)";
  // A menu link is no site path with line breaks in it.
  ASSERT_EQ(
      Fetch("POST", url_ + "/admin/menu", WithSession(kJson), R"({"link":"/x)" + crlf + R"(","text":"t"})")
          .status,
      400);
  // The same breaks are accepted in a menu text. This has to succeed, since the pages fetched
  // below should have such a value to show.
  ASSERT_EQ(
      Fetch("POST", url_ + "/admin/menu", WithSession(kJson), R"({"link":"/x","text":"t)" + crlf + R"("})")
          .status,
      200);
  // Here both link and redirect carry the breaks, and both are stored. It's an assertion that
  // stops the test, because without the record the later requests would prove less.
  ASSERT_EQ(Fetch("POST", url_ + "/admin/navbar", WithSession(kJson),
                  R"({"png":"iVBORw0KGgo=","link":"n.png)" + crlf + R"(","redirect":"/r)" + crlf + R"("})")
                .status,
            200);

  // With the session the admin targets answer with their pages instead of redirecting to the
  // login.
  const std::string cookie = "Cookie: X-Server-Auth=" + token_ + "\r\n";
  // The first three targets show stored values; the others carry percent-encoded breaks in a query
  // or a path, which the server may decode and repeat in a header.
  const std::vector<std::string> targets = {
      "/",
      "/admin/panel",
      "/admin/upload",
      "/blog/?q=%0d%0aSet-Cookie:%20injected=1%0d%0aX-Injected:%201",
      "/api/v1/assets/n.png%0d%0aX-Injected:%201",
      "/api/v1/cdn/x%0d%0aX-Injected:%201.css",
      "/admin/options/x%0d%0aX-Injected:%201",
      "/writing/x%0d%0aSet-Cookie:%20injected=1",
  };
  for (const std::string& target : targets) {
    const probe::RawAnswer r = probe::RawGet(port(), target, cookie);
    // A closed connection would leave nothing to search, and the next check would then pass
    // without having tested anything.
    EXPECT_NE(r.status, 0) << target;
    EXPECT_FALSE(HasInjectedHeader(r.head)) << target << ":\n" << r.head;
  }
  ExpectServing("line breaks");
}

}  // namespace
}  // namespace hostile_testing
