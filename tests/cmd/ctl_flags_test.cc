/*
 * Checks how FlagSet turns a command line into Settings. Each case parses its arguments into a new
 * Settings object and compares the kind of outcome first, then either the settings with the
 * leftover arguments or the error text. Help outcomes are checked by kind alone. A separate test
 * compares the complete usage text, so any change to a flag's name, help or default shows up
 * there.
 */
#include "brisel-ctl/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ctl {
namespace {

using Kind = FlagSet::Outcome::Kind;

// Joins the fields into one string, so a mismatch prints readable names and values. A field
// missing from this string is not compared, so a new setting must be added here before the cases
// can check it.
std::string describe(const Settings& s) {
  return "png=" + s.pngFile + " redirect=" + s.redirect + " text=" + s.text + " col=" + s.col +
         " cmd=" + s.cmd + " address=" + s.address + " cookie=" + s.cookie;
}

// The settings after the flags were read, with the defaults elsewhere.
Settings With(void (*change)(Settings&)) {
  // Callers pass lambdas without captures, or nullptr for the plain defaults. The address is
  // filled in because parsing an empty command line is expected to leave the default there, while
  // other fields keep their initial values.
  Settings s;
  s.address = std::string(kDefaultAddress);
  if (change != nullptr) change(s);
  return s;
}

// One command line and its expected result. Fields that do not apply to the kind are left empty
// and are not looked at.
struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  Kind kind;
  Settings want;                  // checked when kind is kParsed
  std::vector<std::string> rest;  // checked when kind is kParsed
  std::string error;              // checked when kind is kError
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case name in place of
// a dump of the object's bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class ParseFlags : public testing::TestWithParam<FlagCase> {};

// Parse returns only the kind, the rest and the error; the values reach got through the flags
// bound to it. The flags must therefore be defined before Parse is called, and got must outlive
// that call.
TEST_P(ParseFlags, ReadsTheCommandLine) {
  const FlagCase& c = GetParam();
  Settings got;
  FlagSet flags("brisel-ctl");
  DefineSettingsFlags(flags, got);
  FlagSet::Outcome outcome = flags.Parse(c.args);
  // An ASSERT, since the remaining checks make no sense for an outcome of the wrong kind.
  ASSERT_EQ(outcome.kind, c.kind) << outcome.error;
  if (c.kind == Kind::kParsed) {
    EXPECT_EQ(describe(got), describe(c.want));
    EXPECT_EQ(outcome.rest, c.rest);
  }
  if (c.kind == Kind::kError) {
    EXPECT_EQ(outcome.error, c.error);
  }
}

// Forms that parse. A flag is split at its first equals sign, so "-text=a=b" sets text to "a=b". A
// flag without one takes the next argument whatever it looks like, so "-text -cmd" sets text to
// "-cmd". Parsing stops at the first non-flag: "--" is dropped from the rest, but a lone "-" is
// kept. An explicit empty value replaces the default address.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseFlags,
    // clang-format off
    testing::Values(
        FlagCase{"defaults", {}, Kind::kParsed, With(nullptr), {}, ""},
        FlagCase{"every_flag_spaced",
                 {"-png", "a/b.png", "-redirect", "/r", "-text", "T", "-col", "C", "-cmd", "nav", "-address",
                  "http://127.0.0.1:8080", "-cookie", "tok"},
                 Kind::kParsed,
                 Settings{"a/b.png", "/r", "T", "C", "nav", "http://127.0.0.1:8080", "tok", "", ""},
                 {},
                 ""},
        FlagCase{"equals_form", {"-cmd=menu", "-text=a=b"}, Kind::kParsed,
                 With([](Settings& s) { s.cmd = "menu"; s.text = "a=b"; }), {}, ""},
        FlagCase{"double_dash_forms", {"--cmd", "menu", "--cookie=tok"}, Kind::kParsed,
                 With([](Settings& s) { s.cmd = "menu"; s.cookie = "tok"; }), {}, ""},
        FlagCase{"explicit_empty_values", {"-address=", "-cookie", ""}, Kind::kParsed,
                 With([](Settings& s) { s.address = ""; }), {}, ""},
        FlagCase{"value_may_start_with_a_dash", {"-text", "-cmd"}, Kind::kParsed,
                 With([](Settings& s) { s.text = "-cmd"; }), {}, ""},
        FlagCase{"last_repetition_wins", {"-cmd", "menu", "-cmd=admin"}, Kind::kParsed,
                 With([](Settings& s) { s.cmd = "admin"; }), {}, ""},
        FlagCase{"stops_at_first_non_flag", {"-cmd", "menu", "stray", "-text", "x"}, Kind::kParsed,
                 With([](Settings& s) { s.cmd = "menu"; }), {"stray", "-text", "x"}, ""},
        FlagCase{"lone_dash_is_not_a_flag", {"-", "-cmd", "menu"}, Kind::kParsed, With(nullptr),
                 {"-", "-cmd", "menu"}, ""},
        FlagCase{"double_dash_ends_flags", {"-text", "T", "--", "-cmd", "menu"}, Kind::kParsed,
                 With([](Settings& s) { s.text = "T"; }), {"-cmd", "menu"}, ""},
        FlagCase{"help_after_a_non_flag_is_ignored", {"stray", "-h"}, Kind::kParsed, With(nullptr),
                 {"stray", "-h"}, ""}),
    // clang-format on
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// Messages about an unknown flag or a missing value name it with a single dash and without its
// value, so "--nope=1" is reported as "-nope". Syntax errors quote the argument as typed. Help is
// recognised after other flags as well, as long as no non-flag came first.
INSTANTIATE_TEST_SUITE_P(
    HelpAndErrors, ParseFlags,
    // clang-format off
    testing::Values(FlagCase{"h", {"-h"}, Kind::kHelp, {}, {}, ""},
                    FlagCase{"help", {"-help"}, Kind::kHelp, {}, {}, ""},
                    FlagCase{"double_dash_help", {"--help"}, Kind::kHelp, {}, {}, ""},
                    FlagCase{"help_after_flags", {"-cmd", "menu", "-h"}, Kind::kHelp, {}, {}, ""},
                    FlagCase{"undefined", {"-nope"}, Kind::kError, {}, {}, "flag provided but not defined: -nope"},
                    FlagCase{"names_are_case_sensitive", {"-Cmd", "menu"}, Kind::kError, {}, {},
                             "flag provided but not defined: -Cmd"},
                    FlagCase{"undefined_with_value", {"--nope=1"}, Kind::kError, {}, {},
                             "flag provided but not defined: -nope"},
                    FlagCase{"missing_value", {"-cmd"}, Kind::kError, {}, {}, "flag needs an argument: -cmd"},
                    FlagCase{"missing_last_value", {"-cmd", "menu", "-text"}, Kind::kError, {}, {},
                             "flag needs an argument: -text"},
                    FlagCase{"three_dashes", {"---cmd", "menu"}, Kind::kError, {}, {}, "bad flag syntax: ---cmd"},
                    FlagCase{"no_name", {"-=x"}, Kind::kError, {}, {}, "bad flag syntax: -=x"}),
    // clang-format on
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// Flags are listed by name in alphabetical order, not in order of definition or use. Only -address
// shows a default, as the others have none to print. The URL is spelled out here, so a change of
// kDefaultAddress must be repeated in this text.
TEST(FlagUsage, ListsEveryFlagWithItsHelpAndDefault) {
  Settings s;
  FlagSet flags("brisel-ctl");
  DefineSettingsFlags(flags, s);
  EXPECT_EQ(flags.Usage(),
            "Usage of brisel-ctl:\n"
            "  -address string\n"
            "    \toverride the url to contact. (default \"http://localhost:8080\")\n"
            "  -cmd string\n"
            "    \tthe command to run: 'auth', 'menu', 'admin', 'asset', 'nav', 'list' or 'remove' "
            "(see Commands below)\n"
            "  -col string\n"
            "    \tthe column to add/populate the admin table item under\n"
            "  -cookie string\n"
            "    \tpass a cookie to bypass direct authentication\n"
            "  -index string\n"
            "    \tfor 'remove': the item's position in what 'list' prints, 1 for the first\n"
            "  -kind string\n"
            "    \twhat 'list' and 'remove' work on: 'menu', 'nav' or 'admin'; 'posts' for list\n"
            "  -png string\n"
            "    \tThe location of the PNG to upload\n"
            "  -redirect string\n"
            "    \tthe website that the navbar will redirect to\n"
            "  -text string\n"
            "    \tthe text to display on the menu item\n");
}

}  // namespace
}  // namespace ctl
