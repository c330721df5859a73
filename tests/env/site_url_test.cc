#include "env/site_url.h"

#include <gtest/gtest.h>

#include <string>

#include "env/scoped_env.h"

namespace {

TEST(SiteUrlFromEnvTest, SetValueIsNormalised) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"https://example.org", "https://example.org"},
      {"https://example.org/", "https://example.org"},
      {"HTTPS://Example.ORG:8443/Site/", "https://example.org:8443/Site"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://example.org/a/b", "https://example.org/a/b"},
  };
  for (const Case& c : cases) {
    env_testing::ScopedEnv env;
    env.Set("SITE_URL", c.value);
    helpers::Result<std::string> r = env::SiteUrlFromEnv("localhost");
    ASSERT_TRUE(r.ok()) << c.value << ": " << r.err.message();
    EXPECT_EQ(r.value, c.want) << c.value;
  }
}

TEST(SiteUrlFromEnvTest, RefusesWhatIsNoAbsoluteWebAddress) {
  for (const std::string value :
       {"example.org", "ftp://example.org", "https://", "https:///x", "https://exa mple.org",
        "https://user@example.org", "https://example.org?q=1", "https://example.org/#top",
        "https://example.org/a\"b", "https://example.org/<x>", "https://example.org:",
        "https://example.org:123456", "javascript:alert(1)", "https://.example.org"}) {
    env_testing::ScopedEnv env;
    env.Set("SITE_URL", value);
    helpers::Result<std::string> r = env::SiteUrlFromEnv("localhost");
    EXPECT_EQ(r.err.message(), "invalid SITE_URL \"" + value +
                                   "\": want an absolute http or https address such as https://example.org")
        << value;
  }
}

TEST(SiteUrlFromEnvTest, DefaultComesFromDomainSchemeAndPort) {
  struct Case {
    const char* ssl_mode;
    const char* port;
    const char* want;
  } cases[] = {
      {"OFF", "8080", "http://example.org:8080"},
      {"OFF", "80", "http://example.org"},
      {"ON", "443", "https://example.org"},
      {"ON", "80", "https://example.org:80"},
      {"on", "443", "http://example.org:443"},  // only "ON" serves HTTPS
  };
  for (const Case& c : cases) {
    env_testing::ScopedEnv env;
    env.Set("SITE_URL", "");
    env.Set("SSL_MODE", c.ssl_mode);
    env.Set("HOST_PORT", c.port);
    helpers::Result<std::string> r = env::SiteUrlFromEnv("example.org");
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value, c.want);
  }
}

}  // namespace
