// The session guard in front of the administration area.
//
// A refused request from a page (htmx sends "HX-Request: true") must not
// lose what the page holds: instead of the login form it gets 401 and a
// short notice that htmx adds at the end of the body (HX-Retarget,
// HX-Reswap), away from the form whose text is still to be sent. Every
// other client, brisel-ctl among them, is redirected to /login.
#include <cstdio>
#include <string>

#include "controller/answers.h"
#include "controller/controller.h"
#include "helpers/auth/authorize.h"
#include "helpers/records/session_cookie.h"

#include "http/message/htmx.h"

namespace controller {

namespace {

constexpr std::string_view kSessionEnded =
    "Your session has ended. Log in again in another tab, then send again.";

// One line on standard output. The token itself never reaches the log: a
// fingerprint is enough to tell sessions apart.
void logRefusal(const std::optional<std::string>& token) {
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
  logRefusal(token);
  if (http::WantsFragment(req)) {
    RenderPage(res, renderer, "session_ended",
               webpages::Value::Object({{"Message", webpages::Value::Text(std::string(kSessionEnded))}}),
               401);
    res.SetHeader("HX-Retarget", "body");
    res.SetHeader("HX-Reswap", "beforeend");
    return false;
  }
  Redirect(res, "/login");
  return false;
}

}  // namespace controller
