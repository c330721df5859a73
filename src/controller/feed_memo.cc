/*
 * Keeps one immutable snapshot of posts, address and feed; Find returns its feed only on a full
 * match, and null otherwise.
 */
#include "controller/feed_memo.h"

#include <utility>

namespace controller {
namespace {

// A Document field missing from this list could change unnoticed, and Find would return a stale
// feed.
bool Same(const helpers::Document& a, const helpers::Document& b) {
  return a.Row == b.Row && a.Ident == b.Ident && a.Title == b.Title && a.Created == b.Created &&
         a.Category == b.Category && a.Sample == b.Sample && a.Body == b.Body && a.State == b.State &&
         a.PublishAt == b.PublishAt;
}

}  // namespace

std::shared_ptr<const std::string> FeedMemo::Find(std::string_view site,
                                                  const std::vector<helpers::Document>& posts) const {
  std::shared_ptr<const Made> last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Sharing ownership keeps the snapshot alive through the unlocked comparison below, even if
    // Keep replaces last_ meanwhile.
    last = last_;
  }
  if (!last || last->site != site || last->posts.size() != posts.size()) return nullptr;
  // Posts are compared position by position, so a mere reordering misses too.
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (!Same(last->posts[i], posts[i])) return nullptr;
  }
  return last->feed;
}

void FeedMemo::Keep(std::string site, std::vector<helpers::Document> posts,
                    std::shared_ptr<const std::string> feed) {
  auto made = std::make_shared<const Made>(Made{std::move(site), std::move(posts), std::move(feed)});
  std::lock_guard<std::mutex> lock(mu_);
  last_ = std::move(made);
}

}  // namespace controller
