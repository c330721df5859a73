// HttpsRedirect: the answer of the plain-HTTP port to every request it
// does not serve itself. A request whose Host is one of the site's names is
// sent with 308 to the same target on https://, at that name and the HTTPS
// port; one with a Host the site does not answer to gets 421, one without
// a Host, or with a target that is not a path, 400. The redirect never
// leads anywhere but the site's own names.
//
// Names compare without regard to ASCII case and a trailing dot; a Host's
// port is ignored. Immutable once made; safe from many threads.
#pragma once

#include <string>
#include <vector>

#include "http/message/message.h"

namespace http {

class HttpsRedirect {
 public:
  // `names`: the host names (or IP literals) of the site; `https_port`:
  // the port of its HTTPS address ("443" is left out of the redirect).
  HttpsRedirect(std::vector<std::string> names, std::string https_port);

  void Answer(const Request& req, Response& res) const;

  // The name of `names` that the Host `host` asks for (lower case), or "".
  std::string MatchHost(std::string_view host) const;

 private:
  std::vector<std::string> names_;  // lower case, no trailing dot
  std::string port_suffix_;         // ":8443", or "" for 443
};

}  // namespace http
