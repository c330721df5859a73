/*
 * Checks how the site's public address is worked out. Without SITE_URL it is built from the domain
 * passed in, the SSL mode and the port; with SITE_URL set, that value is checked, tidied and used
 * instead.
 */
#include "env/site_url.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace {

struct DefaultCase {
  const char* ssl_mode;
  const char* port;
  const char* want;
};

TEST(SiteUrlTest, DefaultsToTheCookieDomainTheSchemeAndANonDefaultPort) {
  const DefaultCase cases[] = {
      {"OFF", "8080", "http://example.org:8080"},
      {"OFF", "80", "http://example.org"},
      {"ON", "443", "https://example.org"},
      {"ON", "80", "https://example.org:80"},
      {"OFF", "443", "http://example.org:443"},
      {"on", "8443", "http://example.org:8443"},  // only "ON" serves https
  };
  for (const DefaultCase& c : cases) {
    testing_support::ScopedEnv env;
    env.Unset("SITE_URL");
    env.Set("SSL_MODE", c.ssl_mode);
    env.Set("HOST_PORT", c.port);
    helpers::Result<std::string> url = env::SiteUrlFromEnv("example.org");
    ASSERT_TRUE(url.ok()) << url.err.message();
    EXPECT_EQ(url.value, c.want) << c.ssl_mode << " " << c.port;
  }
}

TEST(SiteUrlTest, TakesAGivenAddressAfterCheckingIt) {
  const struct {
    const char* given;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"https://blog.example.org", "https://blog.example.org"},
      {"https://blog.example.org/", "https://blog.example.org"},
      {"http://localhost:9000/site/", "http://localhost:9000/site"},
      {"ftp://example.org", nullptr},
      {"example.org", nullptr},
      {"https://", nullptr},
      {"https://:443/", nullptr},
      {"https://user@example.org", nullptr},
      {"https://example.org/?a=1", nullptr},
      {"https://example.org/#top", nullptr},
      {"https://exa mple.org", nullptr},
      {"https://example.org/\"><script>", nullptr},
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv env;
    env.Set("SITE_URL", c.given);
    // Mode, port and the domain below differ from most given addresses, so a result built from
    // them would not match.
    env.Set("SSL_MODE", "OFF");
    env.Set("HOST_PORT", "8080");
    helpers::Result<std::string> url = env::SiteUrlFromEnv("localhost");
    if (c.want) {
      ASSERT_TRUE(url.ok()) << c.given << ": " << url.err.message();
      EXPECT_EQ(url.value, c.want);
    } else {
      EXPECT_FALSE(url.ok()) << c.given << " gave " << url.value;
      // Only the start of the message is checked, up to the quoted value; the reason after it may
      // vary.
      EXPECT_EQ(url.err.message().rfind(std::string("invalid SITE_URL \"") + c.given + "\": ", 0), 0u)
          << url.err.message();
    }
  }
}

}  // namespace
