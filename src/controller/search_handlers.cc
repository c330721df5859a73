// Search: the posts that hold a reader's words, as a page of results.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "controller/answers.h"
#include "controller/controller.h"
#include "controller/page.h"
#include "controller/public_posts.h"
#include "helpers/base/utf8.h"
#include "http/message/form.h"
#include "webpages/marked_text.h"

namespace controller {

using webpages::Value;

namespace {

constexpr std::size_t kResultsPerPage = 20;
// Longer searches are refused before they reach the store: the bar's box
// takes no more, and every word costs a pass over the index.
constexpr std::size_t kMaxSearchBytes = 200;
// Bounds the offset as well: page 500 starts at row 9980, so the multiplication in ServeSearch
// cannot overflow.
constexpr std::size_t kMaxPage = 500;

constexpr std::string_view kAskForWords = "Type a word or two to search the posts.";
constexpr std::string_view kTooLong = "That search is too long: at most 200 characters.";
constexpr std::string_view kNotText = "That search is not readable text.";
constexpr std::string_view kNoSuchPage = "There is no such page of results.";

// What the reader asked for, or why it can't be searched.
struct Asked {
  std::string words;
  std::size_t page = 1;
  // A view, so it must point at text that outlives the request, as the constants above do.
  std::string_view refusal;  // empty when the search can run
};

// Each pass drops one whole sequence, and a length of 0 marks bytes that form none. Empty text
// passes.
bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = helpers::Utf8SequenceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

bool isBlank(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and a word
    // written only in such letters would count as blank.
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) return false;
  }
  return true;
}

// The checks run in order: form, length, encoding, page number. The first three refusals drop the
// words, so unreadable or overlong text never reaches the page, while a bad page number keeps
// them. A missing "q" is no refusal: it leaves the words empty.
Asked readSearch(const http::Request& req) {
  Asked asked;
  helpers::Result<http::FormFields> fields = http::ParseUrlEncoded(req.query);
  if (!fields.ok()) return {.words = {}, .page = 1, .refusal = kNotText};
  if (std::optional<std::string_view> q = http::FirstValue(fields.value, "q")) asked.words = std::string(*q);
  if (asked.words.size() > kMaxSearchBytes) return {.words = {}, .page = 1, .refusal = kTooLong};
  if (!isUtf8(asked.words)) return {.words = {}, .page = 1, .refusal = kNotText};
  if (std::optional<std::string_view> page = http::FirstValue(fields.value, "page")) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(page->data(), page->data() + page->size(), n);
    // from_chars stops at the first character that is no digit, so "2x" is caught only by
    // comparing the end. An empty value, a sign or a number too large sets ec. Page 0 must be
    // refused because ServeSearch subtracts 1 from an unsigned number.
    if (ec != std::errc() || end != page->data() + page->size() || n == 0 || n > kMaxPage) {
      asked.refusal = kNoSuchPage;
    } else {
      asked.page = n;
    }
  }
  return asked;
}

// The address of another page of the same search.
std::string pageAddress(const std::string& words, std::size_t page) {
  // Encoding keeps an "&" or "#" in the words from ending the value of q. Page 1 needs no
  // parameter, as it is what readSearch assumes.
  std::string address = "/search?q=" + http::PercentEncode(words);
  if (page > 1) address += "&page=" + std::to_string(page);
  return address;
}

// Title and Snippet carry the store's match marks, which MarkedTextHtml turns into markup, so they
// go out as Html; as Text the tags would be escaped and shown.
Value hitValue(const helpers::SearchHit& hit) {
  return Value::Record({
      {"Ident", Value::Text(hit.Ident.str())},
      {"Title", Value::Html(webpages::MarkedTextHtml(hit.Title, helpers::kMatchOpen, helpers::kMatchClose))},
      {"Created", Value::Text(hit.Created)},
      {"Snippet",
       Value::Html(webpages::MarkedTextHtml(hit.Snippet, helpers::kMatchOpen, helpers::kMatchClose))},
  });
}

}  // namespace

// A refused search answers 400 and a blank one 200 with a hint, both without asking the store.
// Every path but a store error ends in the same AnswerPage call.
void Controller::ServeSearch(http::Request& req, http::Response& res) {
  const Asked asked = readSearch(req);
  Value::Fields data;
  int status = 200;
  PageMeta meta{.title = "Search", .description = "Search the posts of the site.", .path = ""};
  if (!asked.refusal.empty()) {
    status = 400;
    data.emplace("Message", Value::Text(std::string(asked.refusal)));
  } else if (isBlank(asked.words)) {
    data.emplace("Message", Value::Text(std::string(kAskForWords)));
  } else {
    meta.title = "Search: " + asked.words;
    data.emplace("Words", Value::Text(asked.words));
    // Asks for one row more than a page shows, to learn whether another page follows without
    // counting all matches. Page 3 reads from offset 40 with limit 21.
    helpers::SearchRequest request{.words = asked.words,
                                   .categories = {kPublicCategories.begin(), kPublicCategories.end()},
                                   .offset = (asked.page - 1) * kResultsPerPage,
                                   .limit = kResultsPerPage + 1};
    helpers::Listing<helpers::SearchHit> found = database.SearchPosts(request);
    if (found.err) return InternalError(res, "search", found.err);
    const bool more = found.rows.size() > kResultsPerPage;
    // The extra row is only a sign and must not be shown: 21 rows become 20 and a Next link, while
    // exactly 20 give no link.
    if (more) found.rows.resize(kResultsPerPage);
    Value::Items hits;
    hits.reserve(found.rows.size());
    for (const helpers::SearchHit& hit : found.rows) hits.push_back(hitValue(hit));
    if (hits.empty()) {
      data.emplace("Message", Value::Text(asked.page == 1 ? "No results." : "No more results."));
    } else {
      data.emplace("Hits", Value::List(std::move(hits)));
    }
    if (more) data.emplace("Next", Value::Text(pageAddress(asked.words, asked.page + 1)));
    if (asked.page > 1) data.emplace("Previous", Value::Text(pageAddress(asked.words, asked.page - 1)));
  }
  meta.search = asked.words;
  AnswerPage(Pages(), req, res, "search", Value::Object(std::move(data)), meta, status);
}

}  // namespace controller
