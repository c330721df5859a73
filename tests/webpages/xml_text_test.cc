// XML text and the feed's entry ids: whatever a post holds, the document
// stays well-formed and an entry keeps its id.
#include "webpages/xml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "webpages/atom_feed.h"
#include "webpages/sitemap.h"

namespace webpages {
namespace {

std::string Xml(std::string_view text) {
  // The text already in the string shows that AppendXmlText adds to the end and leaves earlier
  // content alone.
  std::string out = "kept:";
  AppendXmlText(out, text);
  return out;
}

// XML 1.0 allows only tab, line feed and carriage return below 0x20, so other controls are
// dropped, while 0x7F is legal and stays. A carriage return is written as &#13; because a parser
// would read a literal one as a line feed. Bytes that form no valid UTF-8 become U+FFFD one by
// one, so the cut-off E2 82 gives two.
TEST(XmlTextTest, EscapesAndRepairs) {
  const struct {
    const char* name;
    // A std::string, not a char pointer, so that a row can hold a NUL byte.
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "Hello, world", "kept:Hello, world"},
      {"markup", "<a href=\"x\">&'</a>", "kept:&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
      {"cdata_end", "]]>", "kept:]]&gt;"},
      {"white_space_kept", "a\tb\nc\rd", "kept:a\tb\nc&#13;d"},
      {"controls_dropped",
       std::string("a\x01"
                   "b\x1b"
                   "c\x7f",
                   6) +
           std::string(1, '\0') + "d",
       "kept:abc\x7f"
       "d"},
      {"utf8_kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "kept:caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"stray_bytes_replaced",
       "a\xFF"
       "b\x80",
       "kept:a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"truncated_sequence", "x\xE2\x82", "kept:x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate_replaced", "\xED\xA0\x80", "kept:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong_replaced", "\xC0\xAF", "kept:\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchars_replaced", "\xEF\xBF\xBE\xEF\xBF\xBF", "kept:\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", "kept:"},
  };
  for (const auto& c : cases) EXPECT_EQ(Xml(c.text), c.want) << c.name;
}

TEST(EntryUrnTest, UuidsStayOthersGetANameBasedOne) {
  EXPECT_EQ(EntryUrn("0f8fad5b-d9cb-469f-a165-70867728950e"),
            "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e");
  // Upper and lower case spell the same UUID, so both must lead to one entry id.
  EXPECT_EQ(EntryUrn("0F8FAD5B-D9CB-469F-A165-70867728950E"),
            "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::string other = EntryUrn("not-a-uuid");
  EXPECT_EQ(other, EntryUrn("not-a-uuid"));  // stable
  EXPECT_NE(other, EntryUrn("not-a-uuid2"));
  // The fixed offsets below rely on this length: 9 characters of prefix, then 36 of UUID, where
  // the version digit is at offset 14 and the variant digit at 19.
  ASSERT_EQ(other.size(), 9u + 36u);
  EXPECT_EQ(other.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(other[9 + 14], '5');                                          // version 5
  EXPECT_NE(std::string("89ab").find(other[9 + 19]), std::string::npos);  // RFC 4122 variant
  EXPECT_NE(EntryUrn("<&>"), "urn:uuid:<&>");
}

TEST(RobotsTest, RulesFollowTheSitesPath) {
  EXPECT_EQ(WriteRobots("https://example.org"),
            "User-agent: *\nDisallow: /admin\nDisallow: /api/v1/cdn/\nAllow: /\n\n"
            "Sitemap: https://example.org/sitemap.xml\n");
  // Robots rules are paths from the root of the host, so a site under /me needs that prefix in
  // each of them, while the Sitemap line takes the full address.
  EXPECT_EQ(WriteRobots("https://example.org/me"),
            "User-agent: *\nDisallow: /me/admin\nDisallow: /me/api/v1/cdn/\nAllow: /me/\n\n"
            "Sitemap: https://example.org/me/sitemap.xml\n");
}

TEST(SitemapTest, AtMostFiftyThousandAddresses) {
  // Three addresses over the limit show that the surplus is left out and the map is still written.
  std::vector<SitemapUrl> urls(kSitemapMaxUrls + 3, SitemapUrl{"https://e.org/&", ""});
  const std::string map = WriteSitemap(urls);
  std::size_t count = 0;
  // Each search resumes one character past the last hit, so every opening tag counts once.
  for (std::size_t at = map.find("<loc>"); at != std::string::npos; at = map.find("<loc>", at + 1)) ++count;
  EXPECT_EQ(count, kSitemapMaxUrls);
  EXPECT_NE(map.find("<loc>https://e.org/&amp;</loc>"), std::string::npos);
}

}  // namespace
}  // namespace webpages
