/*
 * Builds the redirect from the configured name that matched, so the Host header's own text never
 * reaches Location. The constructor and MatchHost both pass names through normalName, which makes
 * a plain string comparison enough. Answer checks Host, then the target, then the name, and stops
 * at the first failure with a refusal that also asks for the connection to close.
 */
#include "http/message/https_redirect.h"

#include "helpers/base/ascii.h"

namespace http {

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

std::string normalName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = helpers::LowerAscii(c);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

void refuse(Response& res, int status, std::string_view text) {
  res.Send(status, kPlainText, helpers::Body::Owned(std::string(text)));
  res.SetHeader("Connection", "close");
}

}  // namespace

HttpsRedirect::HttpsRedirect(std::vector<std::string> names, std::string https_port) {
  for (const std::string& name : names) {
    if (!name.empty()) names_.push_back(normalName(name));
  }
  if (!https_port.empty() && https_port != "443") port_suffix_ = ":" + https_port;
}

std::string HttpsRedirect::MatchHost(std::string_view host) const {
  // Host is uri-host [":" port]; an IPv6 literal keeps its brackets.
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return "";
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "";
    // "[::1]:80" is cut to "[::1]", so a configured IPv6 literal matches only if it has its
    // brackets too.
    name = name.substr(0, close + 1);
  } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  const std::string wanted = normalName(name);
  for (const std::string& known : names_) {
    if (known == wanted) return known;
  }
  return "";
}

void HttpsRedirect::Answer(const Request& req, Response& res) const {
  const std::optional<std::string_view> host = req.Header("Host");
  if (!host || host->empty()) return refuse(res, 400, "400 bad request: no Host");
  if (req.target.empty() || req.target.front() != '/') return refuse(res, 400, "400 bad request");
  const std::string name = MatchHost(*host);
  if (name.empty())
    return refuse(res, 421, "421 misdirected request: this server does not answer for that host");
  res.Send(308, kPlainText, helpers::Body::Static("308 permanent redirect to https\n"));
  res.SetHeader("Location", "https://" + name + port_suffix_ + req.target);
}

}  // namespace http
