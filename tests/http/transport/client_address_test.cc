/*
 * Tests how addresses are read and compared, and how the client behind a proxy is found.
 * IpAddress::Parse yields an address whose ToString gives one canonical spelling,
 * TrustedProxies::Parse builds a set of addresses and networks from a list, and ClientOf uses that
 * set to read the X-Forwarded-For headers. The tables put refused input next to accepted input, so
 * a parser that grows too lenient fails a row.
 */
#include "http/transport/client_address.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(IpAddress, ParsesNumericAddressesOnly) {
  const struct {
    std::string text;
    std::string want;  // canonical text; "" when refused
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:DB8:0:0::7", "2001:db8::7"},
      {"::ffff:10.1.2.3", "10.1.2.3"},  // one client, one spelling
      {"", ""},
      {"localhost", ""},
      {"1.2.3", ""},
      {"1.2.3.4:80", ""},
      {"[::1]", ""},
      {" 1.2.3.4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text is shown as "", so one column covers both outcomes.
    const auto parsed = IpAddress::Parse(c.text);
    EXPECT_EQ(parsed ? parsed->ToString() : "", c.want);
  }
}

TEST(TrustedProxies, ParsesAddressesAndNetworks) {
  // Commas, spaces and tabs all separate entries, and the empty entry between two commas is
  // skipped.
  const auto proxies = TrustedProxies::Parse(" 10.0.0.0/8, 192.168.1.5 \t2001:db8::/32,,::1");
  ASSERT_TRUE(proxies.ok()) << proxies.err.message();
  const struct {
    std::string address;
    bool trusted;
  } cases[] = {
      {"10.0.0.1", true},        {"10.255.255.255", true}, {"11.0.0.1", false},    {"192.168.1.5", true},
      {"192.168.1.6", false},    {"2001:db8:1::9", true},  {"2001:db9::1", false}, {"::1", true},
      {"::ffff:10.2.3.4", true}, {"127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(proxies.value.Contains(*IpAddress::Parse(c.address)), c.trusted);
  }
  EXPECT_TRUE(TrustedProxies::Parse("").value.empty());
}

TEST(TrustedProxies, RefusesWhatIsNotAnAddressOrNetwork) {
  for (const std::string bad :
       {"proxy.example", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "1.2.3.4/8/8"}) {
    SCOPED_TRACE(bad);
    // A valid entry comes first, so one bad entry has to fail the whole list.
    const auto parsed = TrustedProxies::Parse("127.0.0.1," + bad);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.err.message().find("\"" + bad + "\""), std::string::npos) << parsed.err.message();
  }
}

TEST(TrustedProxies, ClientComesFromForwardedForOnlyBehindATrustedProxy) {
  const TrustedProxies proxies = TrustedProxies::Parse("10.0.0.1, 10.0.0.2").value;
  const struct {
    std::string name;
    std::string peer;
    Headers headers;
    std::string want;
  } cases[] = {
      {"untrusted peer: header ignored", "192.0.2.9", {{"X-Forwarded-For", "203.0.113.7"}}, "192.0.2.9"},
      {"proxy without the header", "10.0.0.1", {}, "10.0.0.1"},
      {"proxy names the client", "10.0.0.1", {{"x-forwarded-for", "203.0.113.7"}}, "203.0.113.7"},
      {"spoofed entries left of the client",
       "10.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1, 203.0.113.7"}},
       "203.0.113.7"},
      {"a chain of proxies", "10.0.0.1", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.2"}}, "203.0.113.7"},
      {"two headers read as one list",
       "10.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "203.0.113.7 , 10.0.0.2"}},
       "203.0.113.7"},
      {"garbage stops the walk", "10.0.0.1", {{"X-Forwarded-For", "203.0.113.7, evil\r\n"}}, "10.0.0.1"},
      {"garbage behind a proxy hop", "10.0.0.1", {{"X-Forwarded-For", "x, 10.0.0.2"}}, "10.0.0.2"},
      {"only proxies", "10.0.0.1", {{"X-Forwarded-For", "10.0.0.2"}}, "10.0.0.2"},
      {"canonical spelling", "10.0.0.1", {{"X-Forwarded-For", "2001:DB8::0:7"}}, "2001:db8::7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxies.ClientOf(*IpAddress::Parse(c.peer), c.headers), c.want);
  }
}

}  // namespace
}  // namespace http
