// The one rule for what the public may see of the posts, as SQL: a row
// whose state is "published", or "scheduled" with a publish_at that has
// come (publish_at is kept as "2024-06-01T09:05:03Z", which compares with
// the clock's text in time order). Every public read of posts (pages,
// listings, feeds, the sitemap, search) puts this condition in its WHERE
// clause; nothing else decides it.
//
// Constant text; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace helpers {

// The instant SQLite's clock reads now, in publish_at's shape.
inline constexpr std::string_view kSqlNow = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// The condition over the posts table's columns; `table` ("p", "posts")
// qualifies them for a query over several tables.
inline std::string PublicNowCondition(std::string_view table = "") {
  const std::string q = table.empty() ? std::string() : std::string(table) + ".";
  return "(" + q + "state = 'published' OR (" + q + "state = 'scheduled' AND " + q +
         "publish_at <= " + std::string(kSqlNow) + "))";
}

}  // namespace helpers
