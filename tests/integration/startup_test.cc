// The server's start-up, end to end: options, environment, content source
// and templates, database, listening, and the first answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/key_pair.h"
#include "support/ports.h"
#include "support/server_process.h"
#include "support/sqlite_rows.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::EnvVars;
using testing_support::FatalMessage;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
namespace fs = std::filesystem;

// clang-format off
const std::vector<std::string> kTemplateNames = {
    "home",  "blogpost", "digital_art",   "login",         "admin",   "blogpost_editor",
    "post_options", "unhandled_error", "upload", "upload_status", "writing", "listing",
    "session_ended", "search"};
// clang-format on

constexpr const char* kEmbedAnnouncement = "Using embed files to pull html templates";
// Compared as a whole line, so it must match the server's output exactly; the filesystem cases
// expect it directly before the template paths.
constexpr const char* kFilesystemAnnouncement = "Using filesystem to pull html templates";

// A configuration that passes verification. Port 0 so that a case that
// wrongly goes on to listen can't collide with anything.
EnvVars SoundEnv() {
  // HOST_PORT and SSL_MODE are replaced by the cases that really listen. An entry removed here
  // through Without makes a case for a missing variable.
  return {{"IMAGE_STORE", "images"}, {"HOST_PORT", "0"}, {"HOST_ADDR", "127.0.0.1"},
          {"CHAIN", "chain.pem"},    {"KEY", "key.pem"}, {"SSL_MODE", "OFF"}};
}

// Takes the list by value, so the caller's copy stays as it was. Names that aren't in the list are
// ignored. Callers that set a variable anew remove it here first, so the env file holds one line
// for it and not two.
EnvVars Without(EnvVars vars, const std::vector<std::string>& names) {
  std::erase_if(vars,
                [&](const auto& v) { return std::find(names.begin(), names.end(), v.first) != names.end(); });
  return vars;
}

// Writes values as they are, without quoting or escaping, so this suits only plain values such as
// those of SoundEnv. The malformed case writes its own text instead.
std::string EnvText(const EnvVars& vars) {
  std::string text;
  for (const auto& [name, value] : vars) text += name + "=" + value + "\n";
  return text;
}

// Gives an empty string when the variable is unset, since building a std::string from a null
// pointer is undefined. Tests that need the real templates assert that the result isn't empty
// before they start a server.
std::string WebRoot() {
  const char* root = std::getenv("BRISEL_WEBROOT");
  return root ? root : "";
}

// A final newline adds no empty last element: "a\nb\n" gives two lines. Empty lines in between are
// kept, and empty text gives an empty vector, on which at(0) throws.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes the pair as c.pem and k.pem into the server's working directory.
void InstallPair(const ServerProcess& server) {
  testing_support::WriteLocalhostKeyPair(server.work(), "c.pem", "k.pem");
}

// The given args replace the default "-embed" rather than add to it, so a filesystem case passes
// its full list of switches.
SiteOptions Site(EnvVars env_file, std::vector<std::string> args = {"-embed"}) {
  SiteOptions site;
  site.env_file = std::move(env_file);
  site.args = std::move(args);
  return site;
}

// ---------------------------------------------------------------------------
// Options

struct OptionCase {
  // Also becomes the test's name once spaces are turned into underscores, so labels must be
  // distinct within the suite.
  std::string label;
  std::vector<std::string> args;
  int status;
  std::string out;  // expected in standard output
  std::string err;  // expected in standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionCase. Without it a failing case would be shown as raw bytes instead of its label.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

class OptionExit : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionExit, EndsWithUsage) {
  const OptionCase& c = GetParam();
  ServerProcess server;
  // With a sound environment in place, the options are the only reason left for the server to
  // exit.
  server.WriteEnvFile(SoundEnv());
  server.Start(c.args);
  EXPECT_EQ(server.WaitExit(), c.status);
  const std::string usage_line = "pass specific ..env file to the program startup (default \".env\")";
  // Asking for help is a success and prints the usage to standard output; a bad option prints it
  // to standard error. In both cases the other stream must stay empty.
  if (c.status == 0) {
    EXPECT_THAT(server.Stdout(), HasSubstr(usage_line));
    EXPECT_EQ(server.Stderr(), "");
  } else {
    EXPECT_THAT(server.Stderr(), HasSubstr(usage_line));
    EXPECT_EQ(server.Stdout(), "");
  }
  EXPECT_THAT(server.Stdout(), HasSubstr(c.out));
  EXPECT_THAT(server.Stderr(), HasSubstr(c.err));
  EXPECT_FALSE(fs::exists(server.work().File("sqlite.db"))) << "start-up went past the options";
}

INSTANTIATE_TEST_SUITE_P(
    Startup, OptionExit,
    // clang-format off
    testing::Values(
        OptionCase{"h", {"-h"}, 0, "-embed", ""},
        OptionCase{"help", {"--help", "-embed"}, 0, "Force the server to serve embedded content", ""},
        OptionCase{"unknown", {"-embed", "-bogus"}, 2, "", "flag provided but not defined: -bogus"},
        OptionCase{"missing value", {"-env"}, 2, "", "flag needs an argument: -env"},
        OptionCase{"bad switch value", {"-embed=maybe"}, 2, "", "invalid boolean value \"maybe\" for -embed"}),
    // clang-format on
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "bad switch
      // value" becomes "bad_switch_value".
      std::string name = info.param.label;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

class OptionForms : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OptionForms, AreAccepted) {
  ServerProcess server;
  // These cases must reach the listening stage and connect to it, so the port 0 of SoundEnv won't
  // do: the test has to know the number beforehand.
  const int port = testing_support::FreeLoopbackPort();
  EnvVars env = Without(SoundEnv(), {"HOST_PORT"});
  env.push_back({"HOST_PORT", std::to_string(port)});
  fs::create_directories(server.work().File("images"));
  server.WriteEnvFile(env, "site.env");  // no .env: only the named file can work
  server.Start(GetParam());
  // Has to be an ASSERT: if the server ended without output, at(0) on the next line would throw
  // instead of showing what went wrong.
  ASSERT_TRUE(server.WaitListening("127.0.0.1", port)) << server.Stderr();
  EXPECT_EQ(Lines(server.Stdout()).at(0), kEmbedAnnouncement);
}

// The three lists cover one or two dashes, a value after "=" or as the next argument, and an
// explicit "=true". In the last one "ignored" is not an option and ends the parsing, so the
// "-bogus" behind it is accepted, while OptionExit expects status 2 when "-bogus" is parsed.
INSTANTIATE_TEST_SUITE_P(Startup, OptionForms,
                         testing::Values(std::vector<std::string>{"--embed", "-env=site.env"},
                                         std::vector<std::string>{"-embed=true", "--env", "site.env"},
                                         std::vector<std::string>{"-env", "site.env", "-embed", "ignored",
                                                                  "-bogus"}));

// ---------------------------------------------------------------------------
// Environment and content option: fatal before anything is opened

struct FatalCase {
  std::string label;
  std::vector<std::string> args;
  std::string env_file;  // text of .env
  EnvVars process_env;
  std::string message;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.label; }

class StartupFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(StartupFatal, ReportsOneLineAndEndsWithStatusOne) {
  const FatalCase& c = GetParam();
  ServerProcess server;
  // Written as raw text rather than from a list of variables, so that a case can hold a file that
  // doesn't parse.
  server.work().Write(".env", c.env_file);
  server.Start(c.args, c.process_env);
  EXPECT_EQ(server.WaitExit(), 1);
  // Compares the full message, so a second problem reported along with the first would fail the
  // case.
  EXPECT_EQ(FatalMessage(server.Stderr()), c.message);
  EXPECT_FALSE(fs::exists(server.work().File("sqlite.db")));
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFatal,
    // clang-format off
    testing::Values(
        FatalCase{"missing env file", {"-embed", "-env=absent.env"}, EnvText(SoundEnv()), SoundEnv(),
                  "Error when loading env file: open absent.env: no such file or directory"},
        FatalCase{"malformed env file", {"-embed"}, "KEY=\"open\n", {},
                  "Error when loading env file: unterminated quoted value \"open"},
        FatalCase{"empty in process env", {"-embed"}, EnvText(SoundEnv()), {{"CHAIN", ""}},
                  "Error when loading env file: Environment variable: 'CHAIN' was not set."},
        FatalCase{"first missing in list order", {"-embed"}, EnvText(Without(SoundEnv(), {"KEY", "HOST_PORT"})), {},
                  "Error when loading env file: Environment variable: 'HOST_PORT' was not set."},
        FatalCase{"no content switch", {}, EnvText(SoundEnv()), {}, "Unknown option was passed: "},
        FatalCase{"no switch and env error", {"-embed=false"}, EnvText(Without(SoundEnv(), {"SSL_MODE"})), {},
                  "Error when loading env file: Environment variable: 'SSL_MODE' was not set."}),
    // clang-format on
    [](const auto& info) {
      std::string name = info.param.label;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// ---------------------------------------------------------------------------
// Filesystem content source

std::vector<std::string> FilesystemLines(const std::string& web_root) {
  // web_root is put directly in front of "html/", so it must end in a slash or be empty. The order
  // of kTemplateNames is the order in which the server is expected to print the paths.
  std::vector<std::string> lines = {kFilesystemAnnouncement};
  for (const std::string& name : kTemplateNames) lines.push_back(web_root + "html/" + name + ".html");
  return lines;
}

class FilesystemStart : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FilesystemStart, PrintsEveryTemplatePathInOrder) {
  // With an empty root, WEB_ROOT would become "//." and point at the top of the file system.
  ASSERT_FALSE(WebRoot().empty());
  ServerProcess server;
  // "//" and a trailing "/." must come out folded.
  server.StartSite(Site({{"WEB_ROOT", WebRoot() + "//."}}, GetParam()));
  std::vector<std::string> lines = Lines(server.Stdout());
  // Checked before the resize, which would otherwise pad a short output with empty lines. The 14
  // templates and the announcement make 15 lines.
  ASSERT_GE(lines.size(), kTemplateNames.size() + 1) << server.Stdout();
  // Drops whatever the server printed after the template paths, so later output can't affect the
  // comparison.
  lines.resize(kTemplateNames.size() + 1);
  // For a root of "/srv/site", the server is given "/srv/site//." and must print
  // "/srv/site/html/home.html" and so on.
  EXPECT_EQ(lines, FilesystemLines(WebRoot() + "/"));
}

// The second list shows that "-fs" wins when both switches are given.
INSTANTIATE_TEST_SUITE_P(Startup, FilesystemStart,
                         testing::Values(std::vector<std::string>{"-fs"},
                                         std::vector<std::string>{"-embed", "-fs"}));

TEST(Startup, FilesystemWithoutWebRootUsesRelativePathsAndStopsAtAMissingTemplate) {
  ServerProcess server;
  fs::create_directories(server.work().File("images"));
  server.WriteEnvFile(SoundEnv());
  server.Start({"-fs"});
  // A template that can't be loaded ends the server with status 2, unlike the status 1 of the
  // StartupFatal cases.
  EXPECT_EQ(server.WaitExit(), 2);
  // The path is printed before the file is read, so the template that fails is the last line. The
  // working directory has no html folder, which makes the first template the one that fails.
  EXPECT_EQ(Lines(server.Stdout()), (std::vector<std::string>{kFilesystemAnnouncement, "html/home.html"}));
  EXPECT_THAT(server.Stderr(), HasSubstr("html/home.html"));
  // Templates are loaded before the database is created, so a failure there leaves no sqlite.db
  // behind.
  EXPECT_FALSE(fs::exists(server.work().File("sqlite.db")));
}

TEST(Startup, FilesystemTemplatesAreReadAtEachRequest) {
  ASSERT_FALSE(WebRoot().empty());
  ServerProcess server;
  const fs::path root = server.work().File("webroot");
  // Works on a copy, because the test edits and deletes templates that other tests read from the
  // shared root.
  fs::copy(WebRoot(), root, fs::copy_options::recursive);
  const std::string url = server.StartSite(Site({{"WEB_ROOT", root}}, {"-fs"}));

  const std::string login_file = (root / "html/login.html").string();
  const std::string marker = "edited-after-start-up";
  ASSERT_EQ(Fetch("GET", url + "/login").status, 200);
  // Shows that the marker isn't in the page beforehand, so finding it later can only come from the
  // edit.
  EXPECT_THAT(Fetch("GET", url + "/login").body, Not(HasSubstr(marker)));

  std::string text = server.work().Read("webroot/html/login.html");
  const std::string block = "{{!block login}}";
  // Without a match, adding the block's size to npos would wrap round to a small offset, and the
  // marker would land in the wrong place.
  ASSERT_NE(text.find(block), std::string::npos);
  // The marker goes right behind the opening tag, inside the block, so that it is part of what the
  // login page renders.
  text.insert(text.find(block) + block.size(), "<p>" + marker + "</p>");
  server.work().Write("webroot/html/login.html", text);
  FetchResult edited = Fetch("GET", url + "/login");
  EXPECT_EQ(edited.status, 200);
  EXPECT_THAT(edited.body, HasSubstr(marker));

  // The running server must notice the deletion too: the login page turns into a 500, while other
  // pages go on working.
  fs::remove(login_file);
  EXPECT_EQ(Fetch("GET", url + "/login").status, 500);
  EXPECT_EQ(Fetch("GET", url + "/").status, 200) << "a missing template must not stop the server";
  EXPECT_TRUE(server.Running());
}

// ---------------------------------------------------------------------------
// Database

TEST(Startup, CreatesTheDatabaseWithItsSixTables) {
  ServerProcess server;
  server.StartSite();
  // The names are sorted because the rows are compared in order. SQLite's FTS5 creates the five
  // tables from post_search_config to post_search_idx itself, as storage for post_search, so a
  // change to the index's options can change this list.
  const testing_support::Rows tables =
      testing_support::QueryRows(server.work().File("sqlite.db"),
                                 "SELECT name FROM sqlite_master WHERE type = 'table' "
                                 "AND name NOT LIKE 'sqlite_%' ORDER BY name");
  // The six tables, and the search index with its list of stale rows.
  EXPECT_EQ(tables, (testing_support::Rows{{"admin"},
                                           {"assets"},
                                           {"images"},
                                           {"menu"},
                                           {"navbar"},
                                           {"post_search"},
                                           {"post_search_config"},
                                           {"post_search_content"},
                                           {"post_search_data"},
                                           {"post_search_docsize"},
                                           {"post_search_idx"},
                                           {"post_search_stale"},
                                           {"posts"}}));
}

// ---------------------------------------------------------------------------
// Listening

class PlainDespiteSslMode : public testing::TestWithParam<std::string> {};

TEST_P(PlainDespiteSslMode, ServesHttpWithoutOpeningTheKeyFiles) {
  ServerProcess server;
  // CHAIN and KEY name files that don't exist: they must not be opened.
  const std::string url = server.StartSite(Site({{"SSL_MODE", GetParam()}}));
  ASSERT_THAT(url, StartsWith("http://"));
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
}

// Only the exact spelling "ON" turns HTTPS on, as the other listening tests use it; "on" and "On"
// give plain HTTP without an error.
INSTANTIATE_TEST_SUITE_P(Startup, PlainDespiteSslMode, testing::Values("on", "On", "OFF"));

// Starts -embed on 127.0.0.1:`port` with the pair of InstallPair, the key
// file replaced by `key`; for cases that must fail when listening.
void StartListening(ServerProcess& server, int port, const std::string& ssl_mode, const std::string& key) {
  // All four variables are removed before they are added again, so each stands once in the file.
  // The caller must have run InstallPair, since CHAIN is c.pem here in every case.
  EnvVars env = Without(SoundEnv(), {"HOST_PORT", "SSL_MODE", "CHAIN", "KEY"});
  env.insert(env.end(),
             {{"HOST_PORT", std::to_string(port)}, {"SSL_MODE", ssl_mode}, {"CHAIN", "c.pem"}, {"KEY", key}});
  fs::create_directories(server.work().File("images"));
  server.WriteEnvFile(env);
  // Plain Start, because the callers expect the process to end and then read its exit status and
  // message.
  server.Start({"-embed"});
}

class BusyPort : public testing::TestWithParam<std::string> {};

TEST_P(BusyPort, IsFatal) {
  ServerProcess server;
  // Installed for both modes, so that with "ON" the busy port is the only thing that can go wrong.
  InstallPair(server);
  // Holds the port until the end of the test; it must outlive WaitExit, or the server could bind
  // after all.
  const testing_support::LoopbackListener holder;
  StartListening(server, holder.port(), GetParam(), "k.pem");
  EXPECT_EQ(server.WaitExit(), 1);
  const std::string message = FatalMessage(server.Stderr());
  EXPECT_THAT(message, HasSubstr("127.0.0.1:" + std::to_string(holder.port())));
  EXPECT_THAT(message, HasSubstr("in use"));
}

INSTANTIATE_TEST_SUITE_P(Startup, BusyPort, testing::Values("OFF", "ON"));

TEST(Startup, ListensOnABareIpv6Literal) {
  if (!testing_support::HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  ServerProcess server;
  // The address is configured without brackets, while the URL needs them to set the address apart
  // from the port.
  const std::string url = server.StartSite(Site({{"HOST_ADDR", "::1"}}));
  EXPECT_THAT(url, StartsWith("http://[::1]:"));
  EXPECT_EQ(Fetch("GET", url + "/").status, 200);
}

TEST(Startup, ServesHttpsWithTheConfiguredPair) {
  ServerProcess server;
  InstallPair(server);
  server.StartSite(Site({{"SSL_MODE", "ON"}, {"CHAIN", "c.pem"}, {"KEY", "k.pem"}}));
  const std::string port = std::to_string(server.port());
  testing_support::FetchOptions trusting;
  // The generated certificate is itself the trusted one, so the request passes verification only
  // if the server presents c.pem. The URL says "localhost" because the pair is made for that name.
  trusting.cacert = server.work().File("c.pem");
  FetchResult home = Fetch("GET", "https://localhost:" + port + "/", {}, {}, trusting);
  EXPECT_EQ(home.status, 200) << home.error;
  EXPECT_THAT(home.body, HasSubstr("id=\"mySidenav\""));
  // Compares with "not 200" because both a failed exchange and an error status are acceptable
  // here.
  EXPECT_NE(Fetch("GET", "http://127.0.0.1:" + port + "/").status, 200) << "plain HTTP on the HTTPS port";
}

struct BadKeyCase {
  // Used as the test's name without any replacement, hence "not_pem" with an underscore and no
  // spaces.
  std::string label;
  std::string key_path;  // relative to the working directory
  std::string key_text;  // written there unless empty
};

void PrintTo(const BadKeyCase& c, std::ostream* os) { *os << c.label; }

class BadKey : public testing::TestWithParam<BadKeyCase> {};

TEST_P(BadKey, IsFatalAndNothingIsServed) {
  const BadKeyCase& c = GetParam();
  ServerProcess server;
  InstallPair(server);
  // The "absent" and "directory" cases leave the text empty, so no file is written at their path.
  if (!c.key_text.empty()) server.work().Write(c.key_path, c.key_text);
  // Made in every case, though only the "directory" case points KEY at it.
  fs::create_directories(server.work().File("a-directory"));
  const int port = testing_support::FreeLoopbackPort();
  StartListening(server, port, "ON", c.key_path);
  EXPECT_EQ(server.WaitExit(), 1) << "still running: something is served in place of HTTPS";
  EXPECT_THAT(FatalMessage(server.Stderr()), HasSubstr(c.key_path));
  // Checks from outside that the port is closed, so a fallback to plain HTTP would be caught as
  // well.
  EXPECT_FALSE(testing_support::AcceptsConnections("127.0.0.1", port));
}

INSTANTIATE_TEST_SUITE_P(Startup, BadKey,
                         testing::Values(BadKeyCase{"absent", "absent.pem", ""},
                                         BadKeyCase{"directory", "a-directory", ""},
                                         BadKeyCase{"not_pem", "garbage.pem", "not a key\n"}),
                         [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// First answers and the request log

TEST(Startup, AnswersHomeAndPlainNotFound) {
  ServerProcess server;
  const std::string url = server.StartSite();
  FetchResult home = Fetch("GET", url + "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(home.body, HasSubstr("id=\"mySidenav\""));
  EXPECT_THAT(home.Header("Content-Type").value_or(""), HasSubstr("text/html"));

  FetchResult missing = Fetch("GET", url + "/no/such/page");
  EXPECT_EQ(missing.status, 404);
  // The whole body, without a final newline: 18 bytes, the number that LogsOneLinePerRequest
  // expects for its own 404.
  EXPECT_EQ(missing.body, "404 page not found");
}

TEST(Startup, LogsOneLinePerRequest) {
  ServerProcess server;
  const std::string url = server.StartSite();
  const FetchResult home = Fetch("GET", url + "/");
  ASSERT_EQ(home.status, 200);
  ASSERT_EQ(Fetch("DELETE", url + "/nowhere").status, 404);

  // The space at the end closes the number, so a size of 512 can't match a logged 5120.
  const std::string home_line = "\"GET / HTTP/1.1\" 200 " + std::to_string(home.body.size()) + " ";
  const std::string missing_line = "\"DELETE /nowhere HTTP/1.1\" 404 18 ";
  // The log line may be written after the client has its answer, so both lines are waited for
  // before the output is counted.
  ASSERT_TRUE(server.WaitForStdout(missing_line)) << server.Stdout();
  ASSERT_TRUE(server.WaitForStdout(home_line)) << server.Stdout();

  // client, method and path, status, body bytes, time taken
  const std::regex shape(R"(^127\.0\.0\.1 .*"(GET|DELETE) /[a-z]* HTTP/1\.1" \d{3} \d+ \d+(\.\d+)?s$)");
  int request_lines = 0;
  for (const std::string& line : Lines(server.Stdout())) {
    // Skips output that isn't about a request, such as the announcement at start-up.
    if (line.find("HTTP/1.1\"") == std::string::npos) continue;
    ++request_lines;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  // Counts every request since the start, so another Fetch in this test, or an HTTP request made
  // while waiting for the server, would change the number.
  EXPECT_EQ(request_lines, 2);
}

}  // namespace
