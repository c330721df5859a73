// brisel-ctl: the administrator's client for a running brisel server.
// One run carries out the one command named by -cmd.

#include <curl/curl.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "flags.h"
#include "helpers/base/log.h"
#include "helpers/base/paths.h"
#include "http_client.h"

namespace {

std::string programName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') return "brisel-ctl";
  return helpers::BaseName(argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
  ctl::Settings settings;
  ctl::FlagSet flags(programName(argc, argv));
  ctl::DefineSettingsFlags(flags, settings);
  // With argc 0 the range runs from argv to argv and is empty; skipping a name that isn't there
  // would start it past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ctl::FlagSet::Outcome parsed = flags.Parse(args);
  switch (parsed.kind) {
    case ctl::FlagSet::Outcome::Kind::kHelp: std::cout << flags.Usage() << ctl::CommandsUsage(); return 0;
    case ctl::FlagSet::Outcome::Kind::kError:
      std::cerr << parsed.error << '\n' << flags.Usage() << ctl::CommandsUsage();
      return 2;
    case ctl::FlagSet::Outcome::Kind::kParsed: break;
  }

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) helpers::Fatal("could not initialise libcurl");
  ctl::RunEnd end;
  {
    // The inner block destroys the client before curl_global_cleanup runs below, since an easy
    // handle must not outlive libcurl's global state.
    ctl::HttpClient items;
    end = ctl::RunCommand(settings, items, std::cout);
  }
  // The command's output goes out before a failure is reported, so the two keep their order on a
  // shared terminal.
  std::cout.flush();
  if (!end.fatal.empty()) helpers::Fatal(end.fatal);
  // A complaint doesn't change the exit code, which stays end.status.
  if (!end.complaint.empty()) std::cerr << end.complaint << '\n';
  curl_global_cleanup();
  return end.status;
}
