// A small blocking HTTP(S) client for tests, over libcurl.
//
// Fetch sends one request and returns what came back; it never throws.
// Transport failures (refused, reset, TLS, timeout) are reported in
// `error` with status 0. Redirects are not followed unless asked, and no
// cookie engine, proxy or "Expect: 100-continue" is involved, so the
// answer is the server's own. Thread-safe: every call uses its own handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchOptions {
  bool follow_redirects = false;
  std::string cacert;  // PEM file of trusted certificates for https
  long timeout_ms = 10000;
  // The numeric address to send from ("127.0.0.7"), for servers that
  // count per client address; empty: the system's choice.
  std::string local_address;
};

struct FetchResult {
  long status = 0;     // 0 when no answer arrived
  HeaderList headers;  // of the last answer, in order; repeated ones kept
  std::string body;
  std::string error;  // empty on success

  // The first header of that name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
  // Every header of that name, e.g. all Set-Cookie lines.
  std::vector<std::string> Headers(std::string_view name) const;
};

// `method` is sent as given ("HEAD" asks for no body); `headers` are
// "Name: value" pairs added to curl's defaults; `body`, when not empty, is
// sent with a Content-Length.
FetchResult Fetch(std::string_view method, const std::string& url, const HeaderList& headers = {},
                  std::string_view body = {}, const FetchOptions& options = {});

}  // namespace testing_support
