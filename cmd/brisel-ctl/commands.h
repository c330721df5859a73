// The commands of brisel-ctl: `auth` logs in and prints the session cookie's
// value; `menu`, `admin`, `asset` and `nav` send one item to the server's
// JSON administration interface with that value as the session cookie;
// `list` prints the items of one kind (-kind menu, nav or admin), one line
// each with tab-separated fields, and `remove` removes one.
//
// A command line that can't make a sensible request (an unknown command or
// kind, an item without its text or link) ends with status 2 and a
// complaint on standard error before anything is sent.
//
// Each command writes its normal output lines (success messages, the cookie
// value, the lines of `nav`, failed and refused requests) to `out` and
// returns how the run ends: an exit status, or a fatal message, which main
// logs on standard error before ending with status 1. Nothing here exits the
// process. Item commands never follow redirects: a redirect, like any
// answer but 200, is a refusal. Not thread-safe (one run, one thread).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "flags.h"
#include "helpers/base/error.h"
#include "http_client.h"

namespace ctl {

struct RunEnd {
  int status = 0;
  std::string fatal;      // when set, the run ends with this fatal message and status 1
  std::string complaint;  // when set, printed on standard error as it is (status 2)

  static RunEnd Status(int status) { return RunEnd{status, {}, {}}; }
  static RunEnd Fatal(std::string message) { return RunEnd{1, std::move(message), {}}; }
  static RunEnd Misuse(std::string message) { return RunEnd{2, {}, std::move(message)}; }
};

// The commands and what each needs, for the usage text.
std::string CommandsUsage();

struct SessionCookie {
  std::string name;
  std::string value;
  std::string domain;  // the host of -address, without port

  // The request header that carries it: "Cookie: X-Server-Auth=<value>".
  std::string HeaderLine() const { return "Cookie: " + name + "=" + value; }
};

// The session cookie for item requests to `address`. Fails with
// "unparseable address: <address> error: <reason>", "Cookie cannot be
// empty." or, for a value that cannot travel in a header,
// "Cookie cannot contain control characters.".
helpers::Result<SessionCookie> prepareCookie(const std::string& address, const std::string& cookie);

// The login exchange (POST address + "/login"), on a client of its own that
// follows redirects. Reads BRISEL_USERNAME and BRISEL_PASSWORD.
RunEnd auth(const Settings& settings, std::ostream& out);

// Runs the command named by settings.cmd (matched exactly); item, list and
// remove commands use `items`. Any other word, or none, is a misuse that
// names the known commands.
RunEnd RunCommand(const Settings& settings, HttpClient& items, std::ostream& out);

}  // namespace ctl
