/*
 * Sends one HTTP request at a time through a libcurl easy handle and returns the answer as a
 * value. Post and Get both lead to send, which sets the options anew, lets the callbacks fill the
 * response while the transfer runs, and then reads the status and any refused redirect. The handle
 * lives as long as the client, but its options are cleared after each request, so nothing set for
 * one carries over to the next.
 */
#include "http_client.h"

#include <strings.h>
#include <cstdlib>
#include <memory>

#include "helpers/base/environment.h"
#include "helpers/base/text.h"

namespace ctl {
namespace {

// Applies only when redirects are followed; one more makes libcurl fail the transfer.
constexpr long kMaxRedirects = 10;

// Frees the whole chain, so the owner must hold its first node.
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl calls these from C; they must not throw.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  try {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // libcurl then fails the transfer
  }
}

// A header line's value, without its blanks and its line end.
std::string_view trimHeaderValue(std::string_view s) {
  return helpers::TrimRight(helpers::TrimLeft(s),
                            [](char c) { return helpers::IsBlank(c) || c == '\r' || c == '\n'; });
}

// Keeps the Set-Cookie values of the latest answer: every status line (of
// an interim answer or of a redirect that is followed) starts afresh.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  try {
    auto* cookies = static_cast<std::vector<std::string>*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view kSetCookie = "set-cookie:";
    // libcurl passes one header line per call, starting with the status line of each answer. After
    // a followed redirect, cookies from the earlier answer are thus dropped.
    if (line.starts_with("HTTP/")) {
      cookies->clear();
    } else if (line.size() >= kSetCookie.size() &&
               strncasecmp(line.data(), kSetCookie.data(), kSetCookie.size()) == 0) {
      cookies->emplace_back(trimHeaderValue(line.substr(kSetCookie.size())));
    }
    return size * count;
  } catch (...) {
    return 0;
  }
}

// Prefers the message libcurl wrote for this transfer, and falls back to the general text for the
// code when the buffer is still empty.
helpers::Error curlError(CURLcode code, const char* detail) {
  return helpers::Error::Msg(detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code));
}

}  // namespace

// A failed init leaves a null handle, which send reports as an error, since a constructor has no
// result to return it in.
HttpClient::HttpClient() : handle_(curl_easy_init()) {}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

helpers::Result<HttpResponse> HttpClient::Post(const std::string& url, std::string_view body,
                                               const std::vector<std::string>& headers, Redirects redirects) {
  return send(url, body, headers, redirects);
}

helpers::Result<HttpResponse> HttpClient::Get(const std::string& url, const std::vector<std::string>& headers,
                                              Redirects redirects) {
  return send(url, std::nullopt, headers, redirects);
}

// The distinction that matters is no body against an empty one: nullopt makes a GET, while an
// empty string is still a POST. Each failure, from building the headers to the transfer itself,
// comes back as an error; an HTTP status such as 404 does not count as one and is returned in the
// response.
helpers::Result<HttpResponse> HttpClient::send(const std::string& url, std::optional<std::string_view> body,
                                               const std::vector<std::string>& headers, Redirects redirects) {
  if (handle_ == nullptr) return helpers::Error::Msg("could not make an HTTP handle");
  HeaderList header_list;
  auto add_header = [&header_list](const std::string& line) {
    // On failure append returns null and leaves the old list intact, still owned by header_list.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return false;
    // Ownership is given up before reset, because append usually returns the same first node and
    // reset would otherwise free the list it is about to hold.
    header_list.release();
    header_list.reset(grown);
    return true;
  };
  for (const std::string& line : headers) {
    if (!add_header(line)) return helpers::Error::Msg("out of memory");
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!add_header("Expect:")) return helpers::Error::Msg("out of memory");

  HttpResponse response;
  char detail[CURL_ERROR_SIZE] = "";
  const bool follow = redirects == Redirects::kFollow;
  const std::string ca_bundle(helpers::EnvOrEmpty("CURL_CA_BUNDLE"));
  // Declared after the buffers above, so it runs before they go: the handle
  // must not keep pointers into this frame.
  struct ForgetOptions {
    CURL* handle;
    // A reset clears the options but keeps open connections, so a list request followed by a
    // removal can reuse one.
    ~ForgetOptions() { curl_easy_reset(handle); }
  } forget{handle_};

  CURLcode rc = CURLE_OK;
  // Keeps the first failure, so the options can be set in a row and checked once below.
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, detail));
  set(curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(handle_, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L));
  set(curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects));
  // libcurl does not copy POSTFIELDS, so the body must stay alive until the transfer ends. The
  // explicit size lets it hold null bytes and need no terminator.
  if (body) {
    set(curl_easy_setopt(handle_, CURLOPT_POST, 1L));
    set(curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body->data()));
    set(curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())));
  } else {
    set(curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L));
  }
  set(curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, header_list.get()));
  set(curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, appendBody));
  set(curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response.body));
  set(curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, collectHeader));
  set(curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &response.set_cookies));
  // The curl tool reads this variable itself but the library does not, so it is passed on here;
  // when it is empty, libcurl's default certificates apply.
  if (!ca_bundle.empty()) set(curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_bundle.c_str()));
  if (rc != CURLE_OK) return curlError(rc, detail);

  rc = curl_easy_perform(handle_);
  if (rc != CURLE_OK) return curlError(rc, detail);

  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
  if (!follow) {
    // The string belongs to the handle, so it is copied before the reset. It is null when the
    // answer was no redirect, and then redirect_url stays empty.
    char* target = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
      response.redirect_url = target;
    }
  }
  return response;
}

}  // namespace ctl
