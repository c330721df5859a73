/*
 * Turns the command line into either options to start with or an exit status and text, by running
 * getopt_long_only over a copy of the arguments until the first error, help request or non-option.
 * getopt returns an option's id, so the loop also recovers the name as the user wrote it, both to
 * word errors and to refuse abbreviations. The `options` member of the outcome is filled on
 * success alone; failures and help leave it empty.
 */
#include "env/options.h"

#include <getopt.h>

#include <string_view>

#include "helpers/base/paths.h"

namespace env {
namespace {

// Starts at 1 and stays small, so no id collides with getopt's own results: -1, ':' and '?'.
enum OptionId { kEmbed = 1, kFs, kEnv, kHelp };

constexpr const char* kEmbedHelp = "Force the server to serve embedded content, for production use";
constexpr const char* kFsHelp =
    "Serve templates and static files from the web-root directory named by WEB_ROOT";
constexpr const char* kEnvHelp = "pass specific ..env file to the program startup";

// clang-format off
const option kLongOptions[] = {
    {"embed", optional_argument, nullptr, kEmbed},
    {"fs", optional_argument, nullptr, kFs},
    {"env", required_argument, nullptr, kEnv},
    {"h", no_argument, nullptr, kHelp},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

std::optional<bool> parseSwitchValue(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// The option name as written in `arg`: without its dashes and any "=value".
std::string writtenName(std::string_view arg) {
  arg.remove_prefix(arg.size() > 1 && arg[1] == '-' ? 2 : 1);
  return std::string(arg.substr(0, arg.find('=')));
}

OptionsOutcome failure(const std::string& program, const std::string& message) {
  OptionsOutcome o;
  o.exit_status = 2;
  o.err = message + "\n" + ServerUsage(program);
  return o;
}

}  // namespace

std::string ServerUsage(const std::string& program) {
  std::string u = "Usage of " + helpers::BaseName(program) + ":\n";
  u += "  -embed\n        " + std::string(kEmbedHelp) + "\n";
  u += "  -env string\n        " + std::string(kEnvHelp) + " (default \".env\")\n";
  u += "  -fs\n        " + std::string(kFsHelp) + "\n";
  return u;
}

OptionsOutcome ParseServerOptions(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? "brisel" : args[0];
  // getopt wants mutable strings; it neither changes nor permutes them here.
  std::vector<std::string> storage = args.empty() ? std::vector<std::string>{program} : args;
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  ServerOptions options;
  optind = 0;  // full re-initialisation of getopt's state
  opterr = 0;  // errors are ours to word
  for (;;) {
    // Taken before the call, which moves optind past the option and its value. The 0 that requests
    // re-initialisation makes scanning start at argument 1.
    const int at = optind == 0 ? 1 : optind;
    int index = -1;
    // "+": stop at the first non-option; ":": report a missing value as ':'.
    const int c = getopt_long_only(argc, argv.data(), "+:", kLongOptions, &index);
    if (c == -1) break;
    const std::string name = writtenName(storage[at]);
    if (c == ':') return failure(program, "flag needs an argument: -" + name);
    // `-help=x` also comes back as '?', because that option takes no value, but with kHelp in
    // optopt. It passes on to the default case and prints the usage.
    if (c == '?' && optopt != kHelp) return failure(program, "flag provided but not defined: -" + name);
    // '?' is excluded first because index may still be -1 then.
    if (c != '?' && name != kLongOptions[index].name) {
      // getopt also takes unambiguous abbreviations; we want names in full.
      return failure(program, "flag provided but not defined: -" + name);
    }
    switch (c) {
      case kEmbed:
      case kFs: {
        bool on = true;
        // An optional value counts only when attached with "=". In `-fs false` optarg is null, so
        // the switch turns on, and `false` ends the parsing as a non-option.
        if (optarg != nullptr) {
          std::optional<bool> v = parseSwitchValue(optarg);
          if (!v) {
            return failure(program, "invalid boolean value \"" + std::string(optarg) + "\" for -" + name +
                                        ": parse error");
          }
          on = *v;
        }
        (c == kEmbed ? options.embed : options.fs) = on;
        break;
      }
      case kEnv: options.env_file = optarg; break;
      default: {  // -h, -help (with or without a value)
        OptionsOutcome help;
        help.out = ServerUsage(program);
        return help;
      }
    }
  }
  OptionsOutcome ok;
  ok.options = options;
  return ok;
}

std::string ContentOption(const ServerOptions& options) {
  // Tested first, so -fs wins when both switches are on.
  if (options.fs) return "filesystem";
  if (options.embed) return "embed";
  return "";
}

}  // namespace env
