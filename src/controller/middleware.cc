// The session guard in front of the administration area.
#include <cstdio>
#include <string>

#include "controller/answers.h"
#include "controller/controller.h"
#include "helpers/records/session_cookie.h"
#include "helpers/auth/authorize.h"

namespace controller {

namespace {

// One line on standard output. The token itself never reaches the log: a
// fingerprint is enough to tell sessions apart.
void LogRefusal(const std::optional<std::string>& token) {
  std::string line = "session guard: refused ";
  if (token) {
    line += "token " + helpers::TokenFingerprint(*token) + ": unknown or expired session";
  } else {
    line += "request: named cookie not present";
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool Controller::IsAuthenticated(http::Request& req, http::Response& res) {
  std::optional<std::string> token = req.Cookie(helpers::kSessionCookieName);
  if (token && Cache->Read(*token)) return true;
  LogRefusal(token);
  Redirect(res, "/login");
  return false;
}

}  // namespace controller
