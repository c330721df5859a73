// The command line of brisel-ctl: a parser of string flags and the client's
// settings.
//
// Flags take the single-dash form "-name value" or "-name=value"; a double
// dash ("--name") is accepted as well. Parsing stops at the first argument
// that is not a flag (a lone "-" counts as one) or right after "--"; later
// arguments are left alone. "-h" and "-help" ask for the usage text unless a
// flag of that name is defined. A FlagSet writes into the strings that it was
// given, which must outlive it; not thread-safe. Parse reports failures as
// values, never by exiting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ctl {

class FlagSet {
 public:
  struct Outcome {
    enum class Kind { kParsed, kHelp, kError };
    Kind kind = Kind::kParsed;
    std::string error;              // kError: one line, e.g. "flag needs an argument: -cmd"
    std::vector<std::string> rest;  // the arguments after the flags
  };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Defines -name. `*target` takes `default_value` now and the command
  // line's value, if any, in Parse.
  void String(std::string name, std::string* target, std::string default_value, std::string help);

  // `args` are the arguments after the program name.
  Outcome Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and, in name order, each flag with its help text
  // and its default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string* target;
    std::string default_value;
    std::string help;
  };
  const Flag* Find(std::string_view name) const;

  std::string program_;
  std::vector<Flag> flags_;
};

// The server that the client talks to unless -address says otherwise.
// The address of the site that `make run` serves; BRISEL_ADDRESS, when set,
// takes its place.
inline constexpr std::string_view kDefaultAddress = "http://localhost:8080";

struct Settings {
  std::string pngFile;
  std::string redirect;
  std::string text;
  std::string col;
  std::string cmd;
  std::string address;
  std::string cookie;
  std::string kind;   // what list and remove work on: menu, nav or admin
  std::string index;  // remove: the item's position in the list, from 1
};

// Defines -png, -redirect, -text, -col, -cmd, -address, -cookie and -kind on
// `flags`, writing into `settings`.
void DefineSettingsFlags(FlagSet& flags, Settings& settings);

}  // namespace ctl
