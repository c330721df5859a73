// The sitemap (sitemaps.org protocol 0.9) and robots.txt, written in code.
//
// Addresses must be absolute; they and every other text go through
// AppendXmlText. A sitemap holds at most 50,000 addresses: further ones
// are left out. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webpages {

inline constexpr std::size_t kSitemapMaxUrls = 50000;

struct SitemapUrl {
  std::string loc;
  std::string lastmod;  // RFC 3339 or empty
};

std::string WriteSitemap(const std::vector<SitemapUrl>& urls);

// Allows every path but /admin and /api/v1/cdn/ to every robot and names
// the sitemap. `site` is the public address (env::SiteUrlFromEnv): the
// rules carry its path, so that a site published under a path of its host
// keeps robots out of its own /admin there.
std::string WriteRobots(std::string_view site);

}  // namespace webpages
