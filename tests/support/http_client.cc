/*
 * Sends one blocking HTTP request through a libcurl easy handle of its own and gathers the answer
 * in a FetchResult. Fetch sets the handle's options, then curl_easy_perform calls onHeader and
 * onBody on the calling thread, and both write through a pointer to the same result. A failed
 * transfer leaves curl's text in the error; an answer such as 404 or 500 counts as a success with
 * that status. Header and Headers search the stored list afterwards without regard to case.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace testing_support {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's bytes, so onHeader copies it into a string before curl
// reuses its buffer.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The data has no terminating zero, so the length must come from size * count. Returning any other
// number would make curl abort the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<FetchResult*>(user)->body.append(data, size * count);
  return size * count;
}

// One header line; a status line starts the headers of a further answer
// (after a redirect or an interim 1xx), so only the last answer's are kept.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<FetchResult*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    result->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    result->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

void initCurlOnce() {
  // Threads that make their first Fetch together wait here until the one global initialisation is
  // done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// A header that is present but empty gives an empty string, which differs from nullopt for an
// absent one.
std::optional<std::string> FetchResult::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> FetchResult::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) values.push_back(value);
  }
  return values;
}

FetchResult Fetch(std::string_view method, const std::string& url, const HeaderList& headers,
                  std::string_view body, const FetchOptions& options) {
  initCurlOnce();
  FetchResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "curl_easy_init failed";
    return result;
  }
  CURL* h = curl.get();
  // A string_view need not end in a zero byte, but curl wants a C string for the method.
  const std::string method_text(method);

  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
    has_expect = has_expect || equalFold(name, "Expect");
  }
  // A name with nothing after the colon tells curl to leave out a header it would add by itself. A
  // caller's own Expect header is kept.
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_owner(list, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  if (!options.cacert.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.cacert.c_str());
  const std::string interface = "host!" + options.local_address;
  if (!options.local_address.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, interface.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &result);

  if (method_text == "HEAD") {
    // Without this curl would wait for the body that a HEAD answer's Content-Length announces.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method_text != "GET" || !body.empty()) {
    // Replaces just the method word. A GET with a body needs it too, because setting POSTFIELDS
    // below would turn it into a POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (!body.empty() || method_text == "POST" || method_text == "PUT" || method_text == "PATCH") {
    // curl keeps this pointer without copying, so the body must stay alive until curl_easy_perform
    // returns. The explicit size lets it hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    result.error = curl_easy_strerror(rc);
    // Headers or body bytes that came before the failure stay in the result, so callers should
    // look at the error or status first.
    result.status = 0;
    return result;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace testing_support
