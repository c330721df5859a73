// Publishing: the Atom feed, the sitemap and robots.txt.
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/answers.h"
#include "controller/controller.h"
#include "controller/created_time.h"
#include "controller/public_posts.h"
#include "helpers/base/calendar_time.h"
#include "helpers/markdown/markdown.h"
#include "helpers/markdown/markdown_excerpt.h"
#include "helpers/records/post_state.h"
#include "http/message/form.h"
#include "webpages/atom_feed.h"
#include "webpages/sitemap.h"

namespace controller {
namespace {

using helpers::Document;

constexpr std::size_t kFeedEntries = 20;
constexpr std::string_view kSiteTitle = "brisel";
// The updated time of a post whose creation text is not the editor's shape:
// fixed, so that the entry does not look new on every request.
constexpr std::string_view kUnknownTime = "1970-01-01T00:00:00Z";

constexpr std::string_view kAtomType = "application/atom+xml; charset=utf-8";
constexpr std::string_view kXmlType = "application/xml; charset=utf-8";
constexpr std::string_view kRobotsType = "text/plain; charset=utf-8";

// The posts of `categories` that the public may see now, newest (last
// added) first, at most `limit` (0: all) and without their bodies when
// `titles_only`; an error when a listing broke. Each category is read
// newest first, so a limit reads no more than that many rows of each.
helpers::Result<std::vector<Document>> PublishedPosts(helpers::DocumentIO& store,
                                                      std::span<const std::string_view> categories,
                                                      std::size_t limit, bool titles_only) {
  std::vector<Document> posts;
  const helpers::ListingWindow window{.newest_first = true, .limit = limit, .titles_only = titles_only};
  for (const std::string_view category : categories) {
    helpers::Listing<Document> listed = store.GetPublicByCategory(std::string(category), window);
    if (listed.err) return listed.err;
    std::move(listed.rows.begin(), listed.rows.end(), std::back_inserter(posts));
  }
  std::stable_sort(posts.begin(), posts.end(),
                   [](const Document& a, const Document& b) { return a.Row > b.Row; });
  if (limit != 0 && posts.size() > limit) posts.resize(limit);
  return posts;
}

std::string PostAddress(std::string_view site, const Document& post) {
  return std::string(site) + "/writing/" + http::PercentEncode(post.Ident.str());
}

// When a post became public: a scheduled post at its time, never before,
// whatever its creation text says; any other post at its creation time.
std::optional<std::chrono::sys_seconds> PublicSince(const Document& post) {
  if (post.State == helpers::kScheduled) {
    if (std::optional<std::chrono::sys_seconds> at = helpers::ParseRfc3339(post.PublishAt)) return at;
  }
  return ParseCreated(post.Created);
}

// What tells one feed from another: the site's feed has no category.
struct FeedKind {
  std::string_view category;  // empty: the site's
  std::string_view path;      // its own address, such as "/blog/feed.xml"
};

std::string MakeFeed(const std::string& site, const FeedKind& kind, const std::vector<Document>& posts) {
  webpages::AtomFeed feed;
  feed.id = kind.category.empty() ? site + "/" : site + std::string(kind.path);
  feed.title = kind.category.empty() ? std::string(kSiteTitle)
                                     : std::string(kSiteTitle) + " \u00b7 " + std::string(kind.category);
  feed.site_link = kind.category.empty() ? site + "/" : site + "/" + std::string(kind.category);
  feed.self_link = site + std::string(kind.path);
  std::optional<std::chrono::sys_seconds> newest;
  for (const Document& post : posts) {
    const std::optional<std::chrono::sys_seconds> created = PublicSince(post);
    if (created && (!newest || *created > *newest)) newest = created;
    feed.entries.push_back(webpages::AtomEntry{
        .id = webpages::EntryUrn(post.Ident.str()),
        .title = post.Title,
        .link = PostAddress(site, post),
        .updated = created ? Rfc3339Utc(*created) : std::string(kUnknownTime),
        .summary = helpers::PlainExcerpt(post.Body, post.Sample),
        .content = helpers::MdToHTML(post.Body),
    });
  }
  feed.updated = newest ? Rfc3339Utc(*newest) : std::string(kUnknownTime);
  return webpages::WriteAtomFeed(feed);
}

// Answers the feed of `kind`, made again only when its posts changed.
void AnswerFeed(helpers::DocumentIO& store, FeedMemo& memo, const std::string& site, const FeedKind& kind,
                http::Response& res) {
  const std::span<const std::string_view> categories =
      kind.category.empty() ? std::span<const std::string_view>(kPublicCategories)
                            : std::span<const std::string_view>(&kind.category, 1);
  helpers::Result<std::vector<Document>> posts = PublishedPosts(store, categories, kFeedEntries, false);
  if (!posts.ok()) return InternalError(res, "feed", posts.err);
  const std::string memo_key = site + std::string(kind.path);
  std::shared_ptr<const std::string> feed = memo.Find(memo_key, posts.value);
  if (!feed) {
    feed = std::make_shared<const std::string>(MakeFeed(site, kind, posts.value));
    memo.Keep(memo_key, std::move(posts.value), feed);
  }
  res.Send(200, std::string(kAtomType), helpers::Body::Borrowed(*feed, feed));
}

}  // namespace

void Controller::ServeFeed(http::Request&, http::Response& res) {
  AnswerFeed(database, Feeds, SiteURL(), {.category = "", .path = "/feed.xml"}, res);
}

void Controller::ServeCategoryFeed(const std::string& category, http::Request&, http::Response& res) {
  for (const std::string_view known : kPublicCategories) {
    if (known != category) continue;
    const std::string path = "/" + category + "/feed.xml";
    return AnswerFeed(database, Feeds, SiteURL(), {.category = known, .path = path}, res);
  }
  EmptyStatus(res, 404);
}

void Controller::ServeSitemap(http::Request&, http::Response& res) {
  const std::string& site = SiteURL();
  helpers::Result<std::vector<Document>> posts = PublishedPosts(database, kPublicCategories, 0, true);
  if (!posts.ok()) return InternalError(res, "sitemap", posts.err);

  std::vector<webpages::SitemapUrl> urls;
  urls.reserve(5 + posts.value.size());
  for (const std::string_view page : {"/", "/blog", "/creative", "/technical", "/digital"}) {
    urls.push_back({site + std::string(page), ""});
  }
  for (const Document& post : posts.value) {
    const std::optional<std::chrono::sys_seconds> created = PublicSince(post);
    urls.push_back({PostAddress(site, post), created ? Rfc3339Utc(*created) : ""});
  }
  res.Send(200, std::string(kXmlType), helpers::Body::Owned(webpages::WriteSitemap(urls)));
}

void Controller::ServeRobots(http::Request&, http::Response& res) {
  const std::string& site = SiteURL();
  res.Send(200, std::string(kRobotsType), helpers::Body::Owned(webpages::WriteRobots(site)));
}

}  // namespace controller
