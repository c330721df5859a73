#include "webpages/sitemap.h"

#include "webpages/xml_text.h"

namespace webpages {

std::string WriteSitemap(const std::vector<SitemapUrl>& urls) {
  std::string out;
  out.reserve(128 + urls.size() * 128);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  std::size_t written = 0;
  for (const SitemapUrl& url : urls) {
    if (written++ == kSitemapMaxUrls) break;
    out += "  <url>\n    <loc>";
    AppendXmlText(out, url.loc);
    out += "</loc>\n";
    if (!url.lastmod.empty()) {
      out += "    <lastmod>";
      AppendXmlText(out, url.lastmod);
      out += "</lastmod>\n";
    }
    out += "  </url>\n";
  }
  out += "</urlset>\n";
  return out;
}

std::string WriteRobots(std::string_view sitemap_url) {
  std::string out =
      "User-agent: *\n"
      "Disallow: /admin\n"
      "Disallow: /api/v1/cdn/\n"
      "Allow: /\n"
      "\n"
      "Sitemap: ";
  for (const char c : sitemap_url) {
    if (c != '\n' && c != '\r') out += c;  // one line, whatever the address holds
  }
  out += '\n';
  return out;
}

}  // namespace webpages
