/*
 * Checks how a request from another site is told apart and refused. A table drives
 * IsCrossOriginRequest through method and header mixes, and a second test runs CrossOriginGuard,
 * which turns the same kind of verdict into an answer. The rows fix an order of precedence: GET
 * and HEAD pass, then Sec-Fetch-Site decides if it is there, then Origin is held against Host, and
 * a request with neither header passes.
 */
#include "http/message/cross_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

struct Case {
  const char* name;
  std::string method;
  Headers headers;
  bool refused;
};

TEST(CrossOrigin, DecidesByFetchSiteThenOriginThenLetsNonBrowsersPass) {
  const Headers host = {{"Host", "example.org:8443"}};
  // Puts the Host header in front of a row's own headers, because Origin is judged by comparing it
  // with Host. Rows that spell out their headers without this helper are the ones that test a
  // missing Host.
  auto with = [&](Headers more) {
    Headers all = host;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"safe method from another site", "GET", with({{"Sec-Fetch-Site", "cross-site"}}), false},
      {"HEAD from another site", "HEAD", with({{"Origin", "https://evil.example"}}), false},
      {"same origin", "POST", with({{"Sec-Fetch-Site", "same-origin"}}), false},
      {"typed by the user", "POST", with({{"Sec-Fetch-Site", "none"}}), false},
      {"letter case and blanks", "POST", with({{"sec-fetch-site", " Same-Origin "}}), false},
      {"same site, another port", "POST", with({{"Sec-Fetch-Site", "same-site"}}), true},
      {"cross site", "DELETE", with({{"Sec-Fetch-Site", "cross-site"}}), true},
      {"fetch site wins over a matching origin", "PATCH",
       with({{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://example.org:8443"}}), true},
      {"unknown fetch site value", "PUT", with({{"Sec-Fetch-Site", "maybe"}}), true},
      {"origin matches host", "POST", with({{"Origin", "https://example.org:8443"}}), false},
      {"origin host in another case", "POST", with({{"Origin", "https://EXAMPLE.org:8443"}}), false},
      {"origin on another port", "POST", with({{"Origin", "https://example.org"}}), true},
      {"origin of another host", "POST", with({{"Origin", "https://example.org.evil:8443"}}), true},
      {"opaque origin", "POST", with({{"Origin", "null"}}), true},
      {"origin with a path", "POST", with({{"Origin", "https://example.org:8443/x"}}), true},
      {"origin without a Host to match", "POST", {{"Origin", "https://example.org:8443"}}, true},
      {"neither header: brisel-ctl, curl", "POST", host, false},
      {"neither header, no Host", "DELETE", {}, false},
      {"an unknown method is unsafe too", "PROPFIND", with({{"Sec-Fetch-Site", "cross-site"}}), true},
  };
  for (const Case& c : cases) {
    Request req;
    req.method = c.method;
    req.headers = c.headers;
    EXPECT_EQ(IsCrossOriginRequest(req), c.refused) << c.name;
  }
}

TEST(CrossOrigin, GuardAnswers403AndStopsTheChain) {
  Request req;
  req.method = "POST";
  req.headers = {{"Sec-Fetch-Site", "cross-site"}};
  Response res;
  EXPECT_FALSE(CrossOriginGuard(req, res));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(std::string(res.body.view()), "403 cross-origin request refused");

  // The same request is tried again with only its headers replaced. A fresh Response is needed
  // here: its default status 200 and empty header list show that a passing guard writes nothing.
  req.headers = {{"Sec-Fetch-Site", "same-origin"}};
  Response untouched;
  EXPECT_TRUE(CrossOriginGuard(req, untouched));
  EXPECT_EQ(untouched.status, 200);
  EXPECT_TRUE(untouched.headers.empty());
}

}  // namespace
}  // namespace http
