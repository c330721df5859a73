// The server's command line: -embed, -fs and -env.
//
// An option is written with one or two dashes, the names in full; -env takes
// its value as the next argument or after "=", and the switches are on when
// named or given "=true" (also 1, t, T, TRUE, True; "=false" and its kin turn
// them off). Parsing stops at the first argument that is not an option, or
// after "--"; the rest is ignored. -h and -help ask for the usage listing.
//
// Parsing is a function of the arguments alone and returns what to do;
// printing and exiting are left to the caller. It uses getopt_long_only,
// whose state is global: not thread-safe, call from one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace env {

struct ServerOptions {
  bool embed = false;
  bool fs = false;
  std::string env_file = ".env";
};

// Either the options to start with, or how to end the process: the exit
// status and the text for standard output (the usage listing asked for with
// -h, status 0) or for standard error (the parser's error and the usage
// listing, status 2).
struct OptionsOutcome {
  std::optional<ServerOptions> options;
  int exit_status = 0;
  std::string out;
  std::string err;
};

// `args` is the whole command line, program name first.
OptionsOutcome ParseServerOptions(const std::vector<std::string>& args);

// The usage listing: every option with its help text, and the default of -env.
std::string ServerUsage(const std::string& program);

// The content source the switches choose: "filesystem" when -fs is on,
// else "embed" when -embed is on, else "".
std::string ContentOption(const ServerOptions& options);

}  // namespace env
