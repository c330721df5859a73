// Listings that page, and the feeds of each category, on a running site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;

// With pages of two, five posts make pages of 2, 2 and 1, which covers a first, a middle and a
// partly filled last page.
constexpr int kPosts = 5;

// A path as a regular expression: its "?" taken literally.
std::string literal(std::string path) {
  // The backslash moves the question mark to at + 1, so the search resumes at at + 2; starting any
  // earlier would find the same mark again and never finish. "/blog?page=2" becomes
  // "/blog\?page=2". Other special characters are left as they are.
  for (std::size_t at = path.find('?'); at != std::string::npos; at = path.find('?', at + 2))
    path.insert(at, "\\");
  return path;
}

// The closing word keeps one title from being the start of another, as "Numbered post 1" would be
// of "Numbered post 10", so a plain text search finds the right post.
std::string Title(int n) { return "Numbered post " + std::to_string(n) + " end"; }

// Every test must call Start before it requests a page, because the server and its base address
// are set up there and the order is a start-up setting.
class PagedSite : public testing::Test {
 protected:
  // Five blog posts, 1 (oldest) to 5, and a draft; pages of two.
  void Start(const std::string& order) {
    base_ = server_.StartSite({.env_file = {{"LISTING_PAGE_SIZE", "2"}, {"LISTING_ORDER", order}}});
    const testing_support::Admin admin = testing_support::LoginAdmin(base_);
    // Posts are added one after the other, so a higher number means a newer post.
    for (int n = 1; n <= kPosts; ++n) {
      ASSERT_EQ(testing_support::AddPost(admin, {.title = Title(n), .body = "b", .category = "blog"}).status,
                200);
    }
    // Added after the numbered posts, the draft would be the newest of the blog. If it leaked into
    // a newest-first listing it would take a place on page 1 and shift the posts behind it.
    ASSERT_EQ(testing_support::AddPost(
                  admin, R"({"title":"Hidden draft","body":"b","category":"blog","state":"draft"})")
                  .status,
              200);
    // One post in another category shows whether listings and feeds keep categories apart.
    ASSERT_EQ(
        testing_support::AddPost(admin, {.title = "A creative one", .body = "c", .category = "creative"})
            .status,
        200);
  }

  // The numbers of the posts a page shows, in order.
  static std::vector<int> Shown(const std::string& body) {
    std::vector<int> out;
    for (int n = 1; n <= kPosts; ++n) {
      // The first occurrence counts, so a title repeated later in the page neither adds a second
      // entry nor changes the order.
      const std::size_t at = body.find(Title(n));
      if (at != std::string::npos) out.push_back(n);
    }
    // The numbers were collected in ascending order, so they're sorted again by where each title
    // stands in the body. Only titles that were found are in the list, so find always returns a
    // real position here.
    std::sort(out.begin(), out.end(),
              [&body](int a, int b) { return body.find(Title(a)) < body.find(Title(b)); });
    return out;
  }

  FetchResult Page(const std::string& target, bool fragment = false) {
    testing_support::HeaderList headers = {{"Accept", "text/html"}};
    // This header is what htmx sends with its requests, and it asks for the listing without the
    // surrounding page.
    if (fragment) headers.push_back({"HX-Request", "true"});
    return Fetch("GET", base_ + target, headers);
  }

  testing_support::ServerProcess server_;
  std::string base_;
};

TEST_F(PagedSite, OldestFirstPagesWithTheirLinksAndCanonicalAddresses) {
  Start("oldest");
  const struct {
    const char* target;
    std::vector<int> shown;
    // One page has one canonical address: page 1 drops its query, and 03 is written as 3.
    const char* canonical;
    // The link back from page 2 is plain "/blog", matching the canonical address of page 1.
    const char* prev;  // "" when none
    const char* next;
  } cases[] = {
      {"/blog", {1, 2}, "/blog", "", "/blog?page=2"},
      {"/blog?page=1", {1, 2}, "/blog", "", "/blog?page=2"},
      {"/blog?page=2", {3, 4}, "/blog?page=2", "/blog", "/blog?page=3"},
      {"/blog?page=03", {5}, "/blog?page=3", "/blog?page=2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const FetchResult full = Page(c.target);
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(Shown(full.body), c.shown);
    // The pattern allows a scheme and host before the path. The closing quote matters: without it
    // "/blog" would also match "/blog?page=2".
    EXPECT_THAT(full.body, testing::ContainsRegex(std::string("rel=\"canonical\" href=\"[^\"]*") +
                                                  literal(c.canonical) + "\""));
    EXPECT_THAT(full.body, Not(HasSubstr("Hidden draft")));
    // An empty string has a NUL as its first character, so this is false where no link is
    // expected.
    if (*c.prev) {
      EXPECT_THAT(full.body, testing::ContainsRegex(std::string("<link rel=\"prev\" href=\"[^\"]*") +
                                                    literal(c.prev) + "\""));
      // The link in the page body is compared as plain text, so its question mark isn't escaped,
      // and href and hx-get must hold the same relative address.
      EXPECT_THAT(full.body,
                  HasSubstr(std::string("rel=\"prev\" href=\"") + c.prev + "\" hx-get=\"" + c.prev));
      // In oldest-first order the previous page holds older posts, so the label follows the age of
      // the posts and not the direction of paging.
      EXPECT_THAT(full.body, HasSubstr(">Older</a>"));
    } else {
      // This covers the link in the head and the one in the body, since both contain the same rel
      // text.
      EXPECT_THAT(full.body, Not(HasSubstr("rel=\"prev\"")));
    }
    if (*c.next) {
      EXPECT_THAT(full.body, testing::ContainsRegex(std::string("<link rel=\"next\" href=\"[^\"]*") +
                                                    literal(c.next) + "\""));
      EXPECT_THAT(full.body,
                  HasSubstr(std::string("rel=\"next\" href=\"") + c.next + "\" hx-get=\"" + c.next));
      EXPECT_THAT(full.body, HasSubstr(">Newer</a>"));
    } else {
      EXPECT_THAT(full.body, Not(HasSubstr("rel=\"next\"")));
    }
    // The fragment shows the same posts, without the page around it.
    const FetchResult fragment = Page(c.target, true);
    ASSERT_EQ(fragment.status, 200);
    EXPECT_EQ(Shown(fragment.body), c.shown);
    EXPECT_THAT(fragment.body, Not(HasSubstr("<html")));
  }
}

TEST_F(PagedSite, NewestFirstPagesAndRefusals) {
  Start("newest");
  // A draft or a post of another category in this listing would push 4 off the page.
  EXPECT_EQ(Shown(Page("/blog").body), (std::vector<int>{5, 4}));
  const FetchResult second = Page("/blog?page=2");
  EXPECT_EQ(Shown(second.body), (std::vector<int>{3, 2}));
  // Page 2 of 3 has a neighbour on each side, so both labels must be there.
  EXPECT_THAT(second.body, HasSubstr(">Newer</a>"));
  EXPECT_THAT(second.body, HasSubstr(">Older</a>"));
  EXPECT_EQ(Shown(Page("/blog?page=3").body), (std::vector<int>{1}));

  const struct {
    const char* target;
    // A well-formed number past the last page is 404, even one of 20 digits that doesn't fit 64
    // bits. Zero, negative, empty or unreadable values are 400. /creative has a single post, so
    // its page 2 is already past the end.
    long status;
  } refusals[] = {
      {"/blog?page=4", 404},   {"/blog?page=99999999999999999999", 404},
      {"/blog?page=0", 400},   {"/blog?page=-2", 400},
      {"/blog?page=abc", 400}, {"/blog?page=", 400},
      {"/blog?page=%zz", 400}, {"/creative?page=2", 404},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(Page(r.target).status, r.status);
    // The fragment request must be refused with the same status as the full page.
    EXPECT_EQ(Page(r.target, true).status, r.status);
  }
  // A kept page 1 is not handed out for page 2, nor a refusal for a page.
  EXPECT_EQ(Shown(Page("/blog?page=2").body), (std::vector<int>{3, 2}));
  // Page 1 is asked for again after the refusals, to show that none of them took its place.
  EXPECT_EQ(Page("/blog").status, 200);
}

TEST_F(PagedSite, EachCategoryHasAFeedLinkedFromItsListing) {
  Start("oldest");
  const FetchResult blog_feed = Fetch("GET", base_ + "/blog/feed.xml");
  ASSERT_EQ(blog_feed.status, 200);
  // A missing header becomes an empty string, which fails the match instead of reading an absent
  // value.
  EXPECT_THAT(blog_feed.Header("Content-Type").value_or(""), HasSubstr("application/atom+xml"));
  EXPECT_THAT(blog_feed.body, HasSubstr(Title(5)));
  EXPECT_THAT(blog_feed.body, Not(HasSubstr("A creative one")));
  EXPECT_THAT(blog_feed.body, Not(HasSubstr("Hidden draft")));
  EXPECT_THAT(blog_feed.body, HasSubstr("/blog/feed.xml\""));  // its own self link

  const FetchResult creative_feed = Fetch("GET", base_ + "/creative/feed.xml");
  ASSERT_EQ(creative_feed.status, 200);
  EXPECT_THAT(creative_feed.body, HasSubstr("A creative one"));
  EXPECT_THAT(creative_feed.body, Not(HasSubstr(Title(1))));
  // No post was added to this category, yet its feed answers 200 and not 404.
  EXPECT_EQ(Fetch("GET", base_ + "/technical/feed.xml").status, 200);

  EXPECT_THAT(Page("/blog").body,
              HasSubstr("<link rel=\"alternate\" type=\"application/atom+xml\" href=\"/blog/feed.xml\""));
  EXPECT_THAT(Page("/creative").body,
              HasSubstr("<link rel=\"alternate\" type=\"application/atom+xml\" href=\"/creative/feed.xml\""));
  // The site's feed still holds every public category.
  const FetchResult site_feed = Fetch("GET", base_ + "/feed.xml");
  EXPECT_THAT(site_feed.body, HasSubstr("A creative one"));
  EXPECT_THAT(site_feed.body, HasSubstr(Title(5)));
}

}  // namespace
