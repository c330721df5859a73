/*
 * Reads string options from the command line into variables owned by the caller.
 * DefineSettingsFlags registers the client's options on a FlagSet, which stores their defaults at
 * once; Parse then overwrites the targets that the arguments name, and Usage prints the same
 * definitions. The definitions must therefore come before Parse.
 */
#include "flags.h"

#include <algorithm>

#include "helpers/base/environment.h"

namespace ctl {

void FlagSet::String(std::string name, std::string* target, std::string default_value, std::string help) {
  *target = default_value;
  // The default is kept as well, because Usage shows it after Parse may have overwritten the
  // target.
  flags_.push_back(Flag{std::move(name), target, std::move(default_value), std::move(help)});
}

// The pointer leads into flags_, so defining another flag may invalidate it.
const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Walks the arguments with `i` on the next unread one. Targets are written as flags are met, so a
// repeated flag keeps its last value, and those set before an error stay set. For `-cmd=list -kind
// menu extra`, rest holds only `extra`.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  Outcome outcome;
  auto fail = [&outcome](std::string message) {
    outcome.kind = Outcome::Kind::kError;
    outcome.error = std::move(message);
    return outcome;
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not a flag: stop here
    std::string_view name(arg);
    name.remove_prefix(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    // Catches "---x", "-=x" and "--=x".
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign, so `-redirect=/a?b=c` gives /a?b=c. has_value tells
    // `-text=` (an empty value) from `-text`.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) {
      // Reached only after the lookup fails, so a defined flag called h or help wins.
      if (name == "h" || name == "help") {
        outcome.kind = Outcome::Kind::kHelp;
        return outcome;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      // Takes the next argument whatever it looks like, even one that starts with a dash.
      value = args[i++];
    }
    *flag->target = std::string(value);
  }
  outcome.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return outcome;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorts pointers, leaving flags_ in the order of definition.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name + " string\n    \t" + f->help;
    if (!f->default_value.empty()) out += " (default \"" + f->default_value + "\")";
    out += '\n';
  }
  return out;
}

void DefineSettingsFlags(FlagSet& flags, Settings& s) {
  flags.String("png", &s.pngFile, "", "The location of the PNG to upload");
  flags.String("redirect", &s.redirect, "", "the website that the navbar will redirect to");
  flags.String("text", &s.text, "", "the text to display on the menu item");
  flags.String("col", &s.col, "", "the column to add/populate the admin table item under");
  flags.String("cmd", &s.cmd, "",
               "the command to run: 'auth', 'menu', 'admin', 'asset', 'nav', 'list' or 'remove' "
               "(see Commands below)");
  // An unset and an empty variable both fall back to kDefaultAddress. The result is registered as
  // the default, so -address still overrides it and the usage text shows the address in effect.
  const std::string_view from_env = helpers::EnvOrEmpty("BRISEL_ADDRESS");
  flags.String("address", &s.address, std::string(from_env.empty() ? kDefaultAddress : from_env),
               "override the url to contact.");
  flags.String("cookie", &s.cookie, "", "pass a cookie to bypass direct authentication");
  flags.String("kind", &s.kind, "",
               "what 'list' and 'remove' work on: 'menu', 'nav' or 'admin'; 'posts' for list");
  flags.String("index", &s.index, "",
               "for 'remove': the item's position in what 'list' prints, 1 for the first");
}

}  // namespace ctl
