// FeedMemo: the last feed document, and the posts and address it was made
// from.
//
// Making the feed renders the Markdown of every entry; reading the posts
// costs no more than a listing. So the feed handler reads the posts on
// every request and reuses the last document only when it was made from
// exactly the same posts (every field compared byte for byte) and the same
// public address: a change to any post, by this server or by another
// program, shows on the next request. Holds one document.
//
// Thread-safe: Find and Keep may run from many requests at once; the lock
// guards only the swap of a shared pointer, never a comparison or a render.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/records/records.h"

namespace controller {

class FeedMemo {
 public:
  // The document kept for exactly these posts and this address, or null.
  std::shared_ptr<const std::string> Find(std::string_view site,
                                          const std::vector<helpers::Document>& posts) const;

  // Keeps `feed` as the document of `posts` at `site`, replacing the last.
  void Keep(std::string site, std::vector<helpers::Document> posts, std::shared_ptr<const std::string> feed);

 private:
  struct Made {
    std::string site;
    std::vector<helpers::Document> posts;
    std::shared_ptr<const std::string> feed;
  };

  mutable std::mutex mu_;
  std::shared_ptr<const Made> last_;
};

}  // namespace controller
