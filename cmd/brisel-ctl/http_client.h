// An HTTP client over one libcurl easy handle, one request at a time.
//
// Every request verifies HTTPS certificates against the system's trusted
// roots, or against the bundle that CURL_CA_BUNDLE names when it is set (as
// the curl tool does); it sets no overall time limit, keeps no cookies and
// speaks only http and https. Each request says whether redirects are
// followed (at most 10; a POST answered with 301, 302 or 303 goes on as a GET
// without body); when they are not, the redirect itself is the answer.
//
// Ownership and threads: an HttpClient owns its handle; it is neither
// copyable nor movable, and not thread-safe. curl_global_init must have run
// before the first one is made.
// Errors: a request that gets no answer (bad URL, name lookup, connection,
// TLS) returns libcurl's text for the failure; any answer is a value,
// whatever its status.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/base/error.h"

namespace ctl {

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::string> set_cookies;  // Set-Cookie values of the final answer, in order
  std::string redirect_url;              // target of a redirect that was not followed
};

enum class Redirects { kFollow, kRefuse };

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs `body` to `url`, with extra header lines of the form "Name: value".
  helpers::Result<HttpResponse> Post(const std::string& url, std::string_view body,
                                     const std::vector<std::string>& headers, Redirects redirects);
  // GETs `url`, with extra header lines as for Post.
  helpers::Result<HttpResponse> Get(const std::string& url, const std::vector<std::string>& headers,
                                    Redirects redirects);

 private:
  // One exchange: a POST of `body`, or a GET when `body` is nullopt.
  helpers::Result<HttpResponse> send(const std::string& url, std::optional<std::string_view> body,
                                     const std::vector<std::string>& headers, Redirects redirects);

  CURL* handle_;
};

}  // namespace ctl
