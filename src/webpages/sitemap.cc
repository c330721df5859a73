/*
 * Builds the sitemap and robots.txt texts in memory; WriteSitemap sends addresses and dates
 * through AppendXmlText, while WriteRobots strips line breaks from the site address and splits off
 * its path.
 */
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
    // The count is compared before it grows, so exactly kSitemapMaxUrls entries are written and
    // the one after them ends the loop.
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

std::string WriteRobots(std::string_view site) {
  std::string clean;  // one line, whatever the address holds
  for (const char c : site) {
    if (c != '\n' && c != '\r') clean += c;
  }
  const std::size_t host = clean.find("://");
  const std::size_t path_at = clean.find('/', host == std::string::npos ? 0 : host + 3);
  const std::string path = path_at == std::string::npos ? "" : clean.substr(path_at);
  return "User-agent: *\n"
         "Disallow: " +
         path +
         "/admin\n"
         "Disallow: " +
         path +
         "/api/v1/cdn/\n"
         "Allow: " +
         path +
         "/\n"
         "\n"
         "Sitemap: " +
         clean + "/sitemap.xml\n";
}

}  // namespace webpages
