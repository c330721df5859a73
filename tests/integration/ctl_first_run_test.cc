// The first-run script, which starts the server and furnishes a new site
// through brisel-ctl, in a copy of the tree of its own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"

#include "integration/ctl_run.h"

namespace ctl_testing {
namespace {

// ---------------------------------------------------------------------------
// The first-run script, in a copy of the tree of its own

// A script run in a process group of its own, so that the server it starts
// goes with it.
class ScriptRun {
 public:
  // Starts bash on the script with the given arguments. The environment is exactly env: nothing is
  // inherited from the test, so a caller has to pass PATH itself.
  ScriptRun(const std::string& script, const std::vector<std::string>& args, const EnvVars& env) {
    std::vector<std::string> argv_s = {"bash", script};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [name, value] : env) env_s.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    // The pointers lead into the strings of argv_s and env_s, so both vectors must be complete by
    // now: a later push_back could move the strings. Both arrays end in a null pointer, as
    // posix_spawn requires.
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Anything that reads standard input gets end of file at once and can't wait for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files, not pipes: the script can't block on a full pipe, and the text can be
    // read again from the start at any time.
    posix_spawn_file_actions_addopen(&actions, 1, output_.File("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output_.File("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Group 0 means a new group whose number is the child's own pid, which is why kill(-pid_)
    // reaches the script and what it started. The value has no effect without the flag set next.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&pid_, testing_support::FindOnPath("bash").c_str(), &actions, &attributes,
                               argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number and doesn't set errno. After a throw here the
    // destructor doesn't run, so no signal is sent with pid_ still unset.
    if (rc != 0) throw std::runtime_error("can't start bash");
  }

  // Stops the script (its trap stops the server), then makes sure that
  // nothing of its group is left.
  ~ScriptRun() {
    kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid gives 0 while the script runs, its pid once it has ended, and -1 if WaitForStdout
    // has already collected it. The last two end the wait at once.
    while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, WNOHANG);
  }
  // A copy would signal the same process group a second time from its own destructor.
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  // Polls the output every 10 ms until the text is there, the time is up or the script has ended.
  // True means the text was printed, not that the script still runs.
  bool WaitForStdout(const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Stdout().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        kill(-pid_, SIGKILL);  // whatever it left behind
        // Looks once more, since the script may have printed the text after the loop's check and
        // just before it ended.
        return Stdout().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string Stdout() const { return output_.Read("stdout"); }
  std::string Stderr() const { return output_.Read("stderr"); }

 private:
  // Being a member, the directory is removed only after the destructor's body has stopped the
  // group that writes into it.
  TempDir output_;
  pid_t pid_ = -1;
};

// Builds a small tree with the script, the seed files and links to the real binaries, runs the
// script there, and checks the site through HTTP alone. What the script writes beside itself stays
// out of the source tree.
TEST(CtlFirstRun, ScriptFurnishesTheSiteThroughTheClient) {
  const fs::path source = EnvOrThrow("BRISEL_SOURCE_DIR");
  TempDir root;
  fs::create_directories(root.File("scripts"));
  fs::copy_file(source / "scripts/run.sh", root.File("scripts/run.sh"));
  fs::copy(source / "seed", root.File("seed"), fs::copy_options::recursive);
  fs::create_directories(root.File("build"));
  fs::create_symlink(EnvOrThrow("BRISEL_BIN"), root.File("build/brisel"));
  fs::create_symlink(EnvOrThrow("BRISEL_CTL_BIN"), root.File("build/brisel-ctl"));
  const int port = testing_support::FreeLoopbackPort();
  const char* path = std::getenv("PATH");

  ScriptRun run(root.File("scripts/run.sh"), {root.File("build")},
                {{"PATH", path ? path : "/usr/bin:/bin"}, {"BRISEL_RUN_PORT", std::to_string(port)}});
  ASSERT_TRUE(run.WaitForStdout("brisel: serving", std::chrono::seconds(30))) << "stdout:\n"
                                                                              << run.Stdout() << "\nstderr:\n"
                                                                              << run.Stderr();

  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  FetchResult home = Fetch("GET", url + "/");
  ASSERT_EQ(home.status, 200);
  for (const char* text : {"Blog", "Creative", "Digital art", "Login"}) {
    EXPECT_THAT(home.body, HasSubstr(std::string(">") + text + "</button>"));
  }
  const std::pair<std::string, std::string> assets[] = {
      {"menu.png", "seed/menu.png"},
      {"home.png", "seed/icons/home.png"},
      {"art.png", "seed/icons/art.png"},
      {"mail.png", "seed/icons/mail.png"},
  };
  for (const auto& [name, file] : assets) {
    SCOPED_TRACE(name);
    FetchResult served = Fetch("GET", url + "/api/v1/assets/" + name);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, root.Read(file));
    // Two empty strings would also be equal, so the comparison above needs this.
    EXPECT_FALSE(served.body.empty());
  }

  // The administrator's password is shown once; with it the panel has its buttons.
  const std::string banner = run.Stdout();
  const std::string label = "password:  ";
  const std::size_t at = banner.find(label);
  ASSERT_NE(at, std::string::npos) << banner;
  // Takes the text from behind the label to the end of its line. The label has 11 characters:
  // found at 100 with the newline at 127, the password starts at 111 and is 127 - 100 - 11 = 16
  // long. It goes into the JSON below unescaped, so it must hold no quote or backslash.
  const std::string password = banner.substr(at + label.size(), banner.find('\n', at) - at - label.size());
  FetchResult login = Fetch("POST", url + "/login", {{"Content-Type", "application/json"}},
                            R"({"username":"admin","password":")" + password + R"("})");
  ASSERT_EQ(login.status, 200);
  // The buttons are looked for in the answer to the login itself; no further request is made.
  for (const char* button : {"New post", "All posts", "Upload image", "Log out"}) {
    EXPECT_THAT(login.body, HasSubstr(std::string(">") + button + "</button>"));
  }
}

// A later run serves the same site on the port that BRISEL_RUN_PORT names.
TEST(CtlFirstRun, LaterRunsTakeTheirPortFromBriselRunPort) {
  const fs::path source = EnvOrThrow("BRISEL_SOURCE_DIR");
  TempDir root;
  fs::create_directories(root.File("scripts"));
  fs::copy_file(source / "scripts/run.sh", root.File("scripts/run.sh"));
  fs::copy(source / "seed", root.File("seed"), fs::copy_options::recursive);
  fs::create_directories(root.File("build"));
  fs::create_symlink(EnvOrThrow("BRISEL_BIN"), root.File("build/brisel"));
  fs::create_symlink(EnvOrThrow("BRISEL_CTL_BIN"), root.File("build/brisel-ctl"));
  const char* path = std::getenv("PATH");
  // Each call runs the script in the same root, so the second run finds what the first one left.
  // The pointer lets a run be ended by leaving its scope, as a ScriptRun can't be copied.
  const auto run_on = [&](int port) {
    return std::make_unique<ScriptRun>(
        root.File("scripts/run.sh"), std::vector<std::string>{root.File("build")},
        EnvVars{{"PATH", path ? path : "/usr/bin:/bin"}, {"BRISEL_RUN_PORT", std::to_string(port)}});
  };
  const int first = testing_support::FreeLoopbackPort();
  {
    // The inner block destroys this run at its end, which stops the first server before the second
    // one opens the same site.
    auto run = run_on(first);
    ASSERT_TRUE(run->WaitForStdout("brisel: serving", std::chrono::seconds(30))) << run->Stderr();
  }
  // The first port is free again by now and could be handed out once more. It has to differ, or
  // the test couldn't tell that the second run followed the variable.
  int later = testing_support::FreeLoopbackPort();
  while (later == first) later = testing_support::FreeLoopbackPort();
  auto run = run_on(later);
  const std::string announced = "brisel: serving http://localhost:" + std::to_string(later) + "/";
  ASSERT_TRUE(run->WaitForStdout(announced, std::chrono::seconds(30))) << run->Stdout() << run->Stderr();
  FetchResult home;
  // The announcement need not mean that the port answers yet, so the page is asked for up to 100
  // times with 100 ms between tries, about ten seconds of waiting in all.
  for (int i = 0; i < 100 && home.status != 200; ++i) {
    home = Fetch("GET", "http://127.0.0.1:" + std::to_string(later) + "/");
    if (home.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(home.status, 200);
  EXPECT_THAT(home.body, HasSubstr(">Blog</button>")) << "not the site the first run made";
}

}  // namespace
}  // namespace ctl_testing
