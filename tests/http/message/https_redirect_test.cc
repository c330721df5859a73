/*
 * Checks the plain-HTTP answer that sends visitors to the HTTPS site. Each row builds a GET from a
 * Host and a target and lets one of two redirectors answer: 308 with a Location for a configured
 * name, 421 for a foreign host, and 400 when the Host or the target is unusable.
 */
#include "http/message/https_redirect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace http {
namespace {

TEST(HttpsRedirectTest, SendsTheSiteNamesToHttpsAndRefusesOthers) {
  // "Localhost" is given with a capital, yet the Location carries "localhost". Port 443 is left
  // out of the Location, while 8443 is written into it; the port in the request's own Host is
  // dropped.
  const HttpsRedirect on_443({"example.org", "Localhost"}, "443");
  const HttpsRedirect on_8443({"example.org"}, "8443");
  const struct {
    std::string what;
    const HttpsRedirect* redirect;
    std::optional<std::string> host;
    std::string target;
    int status;
    std::string location;  // "" for none
  } cases[] = {
      {"the site's name", &on_443, "example.org", "/blog?page=2", 308, "https://example.org/blog?page=2"},
      {"with the plain port", &on_443, "example.org:80", "/", 308, "https://example.org/"},
      {"in capitals, with a dot", &on_443, "EXAMPLE.org.", "/x", 308, "https://example.org/x"},
      {"the second name", &on_443, "localhost:8080", "/", 308, "https://localhost/"},
      {"another https port", &on_8443, "example.org", "/a", 308, "https://example.org:8443/a"},
      {"a double slash stays on the site", &on_443, "example.org", "//evil.test/x", 308,
       "https://example.org//evil.test/x"},
      {"a foreign host", &on_443, "evil.test", "/", 421, ""},
      {"a name that only ends like the site's", &on_443, "badexample.org", "/", 421, ""},
      {"an IP literal", &on_443, "[::1]:80", "/", 421, ""},
      {"a broken IPv6 literal", &on_443, "[::1", "/", 421, ""},
      {"no Host", &on_443, std::nullopt, "/", 400, ""},
      {"an empty Host", &on_443, "", "/", 400, ""},
      {"an absolute target", &on_443, "example.org", "http://evil.test/", 400, ""},
      {"an asterisk", &on_443, "example.org", "*", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request req;
    req.method = "GET";
    req.target = c.target;
    // A nullopt host adds no header at all, while "" adds an empty one, so both forms of a missing
    // name are tried.
    if (c.host) req.headers.emplace_back("Host", *c.host);
    Response res;
    c.redirect->Answer(req, res);
    EXPECT_EQ(res.status, c.status);
    const auto location = res.Header("Location");
    EXPECT_EQ(location ? std::string(*location) : "", c.location);
  }
}

}  // namespace
}  // namespace http
