/*
 * Checks the server's command line parser and the choice of content source made from its result.
 * Parsing returns an outcome instead of printing or exiting: options on success, or else an exit
 * status with text for standard output or standard error. Accepted lines must produce no text,
 * errors give status 2 with the usage on standard error, and help gives status 0 with the usage on
 * standard output.
 */
#include "env/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The parser expects the program name first, as in argv. The full path is used so that the tests
// also show it being shortened to "brisel" in the usage text.
Args withProgram(const Args& args) {
  Args all = {"/usr/local/bin/brisel"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

struct AcceptCase {
  Args args;
  bool embed;
  bool fs;
  std::string env_file;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class ServerOptionsAccept : public testing::TestWithParam<AcceptCase> {};

TEST_P(ServerOptionsAccept, Parses) {
  const AcceptCase& c = GetParam();
  env::OptionsOutcome o = env::ParseServerOptions(withProgram(c.args));
  // Must be an ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(o.options.has_value()) << o.err;
  EXPECT_EQ(o.options->embed, c.embed);
  EXPECT_EQ(o.options->fs, c.fs);
  EXPECT_EQ(o.options->env_file, c.env_file);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

// One dash or two mean the same, and the last setting of a switch wins, so "-embed -embed=false"
// ends as false. A switch takes a value only after "=": in "-embed true -fs" the word "true" is an
// ordinary argument. Parsing stops at the first such argument, at "--" or at a lone "-", which is
// why -fs stays off there and "-bogus" after "stop" is no error.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ServerOptionsAccept,
    // clang-format off
    testing::Values(AcceptCase{{}, false, false, ".env"},
                    AcceptCase{{"-embed"}, true, false, ".env"},
                    AcceptCase{{"--fs"}, false, true, ".env"},
                    AcceptCase{{"-fs", "--embed"}, true, true, ".env"},
                    AcceptCase{{"-env", "prod.env"}, false, false, "prod.env"},
                    AcceptCase{{"--env=a=b.env"}, false, false, "a=b.env"},
                    AcceptCase{{"-env="}, false, false, ""},
                    AcceptCase{{"-env", "-fs"}, false, false, "-fs"},  // a value, not a switch
                    AcceptCase{{"-embed=true", "-fs=1"}, true, true, ".env"},
                    AcceptCase{{"-embed", "-embed=false", "--fs=F"}, false, false, ".env"},
                    AcceptCase{{"-embed", "stop", "-fs", "-bogus"}, true, false, ".env"},
                    AcceptCase{{"-embed", "true", "-fs"}, true, false, ".env"},
                    AcceptCase{{"--", "-fs"}, false, false, ".env"},
                    AcceptCase{{"-", "-fs"}, false, false, ".env"}));
// clang-format on

struct RejectCase {
  Args args;
  // The first line of the error output, without its line break; the test adds that and the usage
  // text.
  std::string error;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class ServerOptionsReject : public testing::TestWithParam<RejectCase> {};

TEST_P(ServerOptionsReject, ReportsTheErrorAndTheUsage) {
  env::OptionsOutcome o = env::ParseServerOptions(withProgram(GetParam().args));
  EXPECT_FALSE(o.options.has_value());
  EXPECT_EQ(o.exit_status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, GetParam().error + "\n" + env::ServerUsage("brisel"));
}

// The message shows the flag with one dash and without its value, so "--port=1" is reported as
// "-port". An empty value after "=" is still a value, and is refused for a switch.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ServerOptionsReject,
    testing::Values(RejectCase{{"-bogus"}, "flag provided but not defined: -bogus"},
                    RejectCase{{"-fs", "--port=1"}, "flag provided but not defined: -port"},
                    RejectCase{{"-em"}, "flag provided but not defined: -em"},  // no abbreviations
                    RejectCase{{"-e"}, "flag provided but not defined: -e"},
                    RejectCase{{"-env"}, "flag needs an argument: -env"},
                    RejectCase{{"-embed=maybe"}, "invalid boolean value \"maybe\" for -embed: parse error"},
                    RejectCase{{"--fs="}, "invalid boolean value \"\" for -fs: parse error"}));

TEST(ServerOptionsHelp, PrintsTheUsageOnStandardOutput) {
  // Help ends parsing at once. In the last list "-embed" has already been read, yet no options
  // come back, and "-bogus" is never reached.
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"-embed", "-h", "-bogus"}}) {
    env::OptionsOutcome o = env::ParseServerOptions(withProgram(args));
    EXPECT_FALSE(o.options.has_value()) << args.front();
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.out, env::ServerUsage("brisel"));
    EXPECT_EQ(o.err, "");
  }
}

TEST(ServerOptionsHelp, UsageListsEveryOptionWithItsHelp) {
  const std::string usage = env::ServerUsage("/usr/local/bin/brisel");
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(usage.rfind("Usage of brisel:\n", 0), 0u);
  EXPECT_NE(usage.find("  -embed\n        Force the server to serve embedded content, for production use\n"),
            std::string::npos);
  EXPECT_NE(usage.find("  -env string\n        pass specific ..env file to the program startup "
                       "(default \".env\")\n"),
            std::string::npos);
  EXPECT_NE(usage.find("  -fs\n        "), std::string::npos);
  EXPECT_NE(usage.find("WEB_ROOT"), std::string::npos);
}

// When both switches are on, the filesystem is chosen. With neither, the result is an empty string
// rather than a default source.
TEST(ContentOptionTest, FilesystemWinsOverEmbed) {
  struct Case {
    bool embed, fs;
    std::string want;
  };
  for (const Case& c : {Case{true, true, "filesystem"}, Case{false, true, "filesystem"},
                        Case{true, false, "embed"}, Case{false, false, ""}}) {
    env::ServerOptions o;
    o.embed = c.embed;
    o.fs = c.fs;
    EXPECT_EQ(env::ContentOption(o), c.want) << c.embed << c.fs;
  }
}

}  // namespace
