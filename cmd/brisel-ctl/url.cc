/*
 * Splits an address into host and path with a libcurl URL handle that lives for one call, copying
 * each part into a std::string so that the result outlives the handle.
 */
#include "url.h"

#include <curl/curl.h>

#include <memory>

namespace ctl {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed URL, or empty text when the URL has none.
std::string Part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

helpers::Result<UrlParts> ParseUrl(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return helpers::Error::Msg("out of memory");
  // curl_url_set needs a NUL-terminated string, which a string_view doesn't promise.
  const std::string text(address);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME);
      rc != CURLUE_OK) {
    return helpers::Error::Msg(curl_url_strerror(rc));
  }
  UrlParts parts;
  parts.host = Part(url.get(), CURLUPART_HOST);
  // "[::1]" becomes "::1"; the size test keeps front() and back() off an empty host.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  parts.path = Part(url.get(), CURLUPART_PATH);
  return parts;
}

}  // namespace ctl
