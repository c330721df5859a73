// The brisel-ctl program itself: exit statuses, and which stream each kind
// of message goes to. Needs no server: every case ends before a request.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. Start hands it to posix_spawn so that the child
// runs with the same environment as the test.
extern char** environ;

namespace {

// What one run left behind. A status of -1 means the program did not start or did not exit by
// itself; out and err stay empty if it did not start.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CtlProgram : public testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so Start can rely on bin_ naming an
  // existing file.
  void SetUp() override {
    const char* bin = std::getenv("BRISEL_CTL_BIN");
    if (bin == nullptr || !std::filesystem::exists(bin)) GTEST_SKIP() << "BRISEL_CTL_BIN not built";
    bin_ = bin;
  }

  // Runs the program to its end and returns its exit status and both streams. Output goes to files
  // rather than pipes, so a long message cannot fill a pipe and block the child while the parent
  // waits.
  ProgramRun Start(const std::vector<std::string>& args) {
    std::vector<char*> argv{bin_.data()};
    // argv needs writable char pointers, and args is const. The copies are complete before their
    // pointers are taken and live until the function returns, so nothing moves under argv.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Both opens take effect in the child only. O_TRUNC clears what an earlier Start in the same
    // test wrote, so each run is judged by its own output.
    posix_spawn_file_actions_addopen(&files, 1, dir_.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, dir_.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProgramRun run;
    const int spawned = posix_spawn(&pid, bin_.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << bin_;
      return run;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // WEXITSTATUS means something only after a normal exit. A child ended by a signal gives -1,
    // which no exit status from 0 to 255 can equal.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = dir_.Read("out");
    run.err = dir_.Read("err");
    return run;
  }

  std::string bin_;
  testing_support::TempDir dir_;
};

// One log line: local date and time, a blank, the message.
const std::regex kFatalLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");

// Strips the timestamp from a log line. regex_match must cover the whole string and "." does not
// match a newline, so a second line or a missing final newline fails; the raw text then comes back
// and shows up in the failed comparison.
std::string fatalMessage(const std::string& err) {
  std::smatch m;
  return std::regex_match(err, m, kFatalLine) ? m[1].str() : "not a log line: " + err;
}

TEST_F(CtlProgram, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    ProgramRun run = Start({flag});
    EXPECT_EQ(run.status, 0) << flag;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("Usage of brisel-ctl:\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("(default \"http://localhost:8080\")"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CtlProgram, MalformedCommandLineShowsTheErrorAndUsageWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope\n"},
      {{"-cmd", "menu", "-cookie"}, "flag needs an argument: -cookie\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Start(c.args);
    EXPECT_EQ(run.status, 2) << c.error;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.error + "Usage of brisel-ctl:\n", 0), 0u) << run.err;
  }
}

TEST_F(CtlProgram, NoCommandOrAnUnknownOneIsAMisuseNamingTheCommands) {
  // "Menu" shows that command names are case-sensitive. In the last case the bare word ends flag
  // parsing, so the -cmd after it is never read.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "no -cmd given"},
      {{"-cmd", "Menu"}, "unknown command \"Menu\""},
      {{"-cmd", "reboot", "-cookie", "x"}, "unknown command \"reboot\""},
      {{"stray", "-cmd", "menu"}, "no -cmd given"},
  };
  for (const auto& [args, what] : cases) {
    ProgramRun run = Start(args);
    EXPECT_EQ(run.status, 2) << what;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              what + "; known commands: auth, menu, admin, asset, nav, list, remove, clean-pictures\n");
  }
}

TEST_F(CtlProgram, HelpNamesEveryCommand) {
  ProgramRun run = Start({"-h"});
  EXPECT_EQ(run.status, 0);
  for (const char* command : {"auth", "menu", "admin", "asset", "nav", "list", "remove"}) {
    // The newline, two blanks and trailing blank pin an entry of the command list, not a passing
    // mention of the word elsewhere in the help.
    EXPECT_NE(run.out.find("\n  " + std::string(command) + " "), std::string::npos) << command << " in\n"
                                                                                    << run.out;
  }
  EXPECT_NE(run.out.find("-kind string"), std::string::npos) << run.out;
}

TEST_F(CtlProgram, FatalMessagesAreOneLogLineWithStatusOne) {
  ProgramRun menu = Start({"-cmd", "menu", "-text", "Blog", "-redirect", "/blog"});
  EXPECT_EQ(menu.status, 1);
  EXPECT_EQ(menu.out, "");
  EXPECT_EQ(fatalMessage(menu.err), "Cookie cannot be empty.");

  dir_.Write("icons/home.png", "png bytes");
  const std::string png = dir_.File("icons/home.png");
  // No cookie is given, yet the icon's path and file name are already on standard output when the
  // run ends.
  ProgramRun nav = Start({"-cmd", "nav", "-png", png, "-redirect", "/", "-address", "http://127.0.0.1:1"});
  EXPECT_EQ(nav.status, 1);
  EXPECT_EQ(nav.out, png + "\nhome.png\n");
  EXPECT_EQ(fatalMessage(nav.err), "Cookie cannot be empty.");

  // The blank in the host makes the address unparseable. A cookie is passed so that the
  // empty-cookie message cannot end the run first.
  ProgramRun address = Start({"-cmd", "admin", "-col", "c", "-text", "t", "-redirect", "/r", "-cookie", "x",
                              "-address", "http://exa mple"});
  EXPECT_EQ(address.status, 1);
  EXPECT_EQ(fatalMessage(address.err).rfind("unparseable address: http://exa mple error: ", 0), 0u)
      << address.err;
}

TEST_F(CtlProgram, UnansweredItemRequestIsReportedOnStandardOutput) {
  ProgramRun run = Start(
      {"-cmd", "menu", "-text", "t", "-redirect", "/r", "-cookie", "x", "-address", "http://127.0.0.1:1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("There was an error performing the desired request:  ", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace
