/*
 * Spawns a program as a child process and follows it by polling. Start builds the C arrays for the
 * arguments and environment and spawns; after that, reap is the one function that calls waitpid,
 * and it keeps the outcome in status_, which Running, Kill and WaitExit share. StartSite is built
 * on these: it merges the settings, writes the env file, starts the server and waits for its port,
 * trying again when the chosen port was lost to another process.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ports.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Spawns in total: the first try and at most two more.
constexpr int kSiteStartAttempts = 3;

// The child's environment: `env` with later duplicates winning, plus PATH
// unless the test gave one.
std::vector<std::string> childEnvironment(const EnvVars& env) {
  // A vector keeps the order of first appearance: A=1, B=2, A=3 becomes A=3, B=2.
  EnvVars merged;
  for (const auto& [name, value] : env) {
    bool replaced = false;
    for (auto& entry : merged) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) merged.emplace_back(name, value);
  }
  bool has_path = false;
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) {
    has_path = has_path || name == "PATH";
    out.push_back(name + "=" + value);
  }
  if (!has_path) {
    const char* path = std::getenv("PATH");
    out.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  return out;
}

// The array that posix_spawn expects, closed by a null pointer. The pointers aim into `strings`,
// which must outlive the result and stay unchanged while it is used.
std::vector<char*> pointersOf(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Closes the spawn helpers' state on every path out of Start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The last match wins, as in childEnvironment, so the loop has no early exit. A variable set to ""
// counts as found.
std::optional<std::string> lookup(const EnvVars& vars, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : vars) {
    if (key == name) found = value;
  }
  return found;
}

}  // namespace

ServerProcess::ServerProcess() = default;

// The body runs before the members are destroyed, so the child is gone before its directories are.
ServerProcess::~ServerProcess() { Kill(); }

std::string ServerProcess::ServerBinary() {
  const char* bin = std::getenv("BRISEL_BIN");
  if (bin == nullptr || *bin == '\0')
    throw std::runtime_error("BRISEL_BIN is not set (run the tests through ctest)");
  return bin;
}

void ServerProcess::WriteEnvFile(const EnvVars& vars, const std::string& name) const {
  std::string text;
  for (const auto& [key, value] : vars) {
    if (value.find('\'') != std::string::npos) {
      throw std::runtime_error("WriteEnvFile: a quote in the value of " + key + "; write the file yourself");
    }
    text += key + "='" + value + "'\n";
  }
  work_.Write(name, text);
}

void ServerProcess::Start(const std::vector<std::string>& args, const EnvVars& env,
                          const std::string& program) {
  // Running also reaps a child that has ended, so a second Start needs no WaitExit before it.
  if (Running()) throw std::runtime_error("ServerProcess::Start: a child is still running");
  // Forget the last run before spawning. If the spawn fails, WaitExit then throws instead of
  // reporting the old child's status.
  status_.reset();
  pid_ = -1;

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = childEnvironment(env);
  std::vector<char*> argv = pointersOf(argv_strings);
  std::vector<char*> envp = pointersOf(env_strings);
  const std::string out = output_.File("stdout");
  const std::string err = output_.File("stderr");

  SpawnSetup setup;
  // The child performs these actions in the order added: the output files are opened first, then
  // the directory changes. A relative `program` would be looked up after that, in the working
  // directory.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC drops the output of an earlier run, so Stdout and Stderr show the latest child only.
  posix_spawn_file_actions_addopen(&setup.actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&setup.actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&setup.actions, work_.path().c_str());
  // Whatever this process blocks or ignores, the child starts with defaults.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) throw std::runtime_error("can't start " + program + ": " + std::strerror(rc));
  pid_ = pid;
}

// True once the child has ended, with its result in status_. WNOHANG looks once, 0 blocks. After a
// success waitpid is not called again, because the system may have given the process id to another
// process.
bool ServerProcess::reap(int options) {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &raw, options);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

bool ServerProcess::Running() { return pid_ > 0 && !reap(WNOHANG); }

void ServerProcess::Kill() {
  if (!Running()) return;
  // Running has just found the child unreaped, so its process id can't have been reused, even if
  // it ends at this moment.
  kill(pid_, SIGKILL);
  reap(0);
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) throw std::runtime_error("ServerProcess::WaitExit: nothing was started");
  const auto deadline = Clock::now() + timeout;
  // The child is checked before the clock, so a timeout of zero still gets one look.
  while (!reap(WNOHANG)) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

bool ServerProcess::WaitListening(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // A server that dies during start-up ends the wait here at once instead of using up the
    // timeout.
    if (!Running()) return false;
    if (AcceptsConnections(host, port)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool ServerProcess::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Stdout().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string ServerProcess::Stdout() const { return output_.Read("stdout"); }
std::string ServerProcess::Stderr() const { return output_.Read("stderr"); }

std::string ServerProcess::StartSite(const SiteOptions& options) {
  const std::string images = work_.File("images");
  std::filesystem::create_directories(images);
  // The process environment goes before the env file, for the port, the address and the SSL mode
  // alike. The harness must know all three itself, to poll the right place and build the URL.
  const std::optional<std::string> fixed_port = lookup(options.process_env, "HOST_PORT")
                                                    ? lookup(options.process_env, "HOST_PORT")
                                                    : lookup(options.env_file, "HOST_PORT");
  std::string host = lookup(options.process_env, "HOST_ADDR")
                         .value_or(lookup(options.env_file, "HOST_ADDR").value_or("127.0.0.1"));
  const std::string ssl =
      lookup(options.process_env, "SSL_MODE").value_or(lookup(options.env_file, "SSL_MODE").value_or("OFF"));
  const bool ipv6 = host.find(':') != std::string::npos;

  for (int attempt = 1;; ++attempt) {
    const int port = fixed_port ? std::atoi(fixed_port->c_str()) : FreeLoopbackPort(ipv6);
    // clang-format off
    const EnvVars defaults = {
        {"IMAGE_STORE", images},          {"HOST_PORT", std::to_string(port)},
        {"HOST_ADDR", host},              {"CHAIN", work_.File("chain.pem")},
        {"KEY", work_.File("key.pem")},   {"SSL_MODE", ssl},
        {"USERNAME", kSiteUsername},      {"PASSWORD", kSitePassword},
    };
    // clang-format on
    EnvVars file;
    // With SSL_MODE in env_file, the file gets the seven other defaults and then the test's own
    // line, so the result doesn't depend on how the loader treats duplicates.
    for (const auto& entry : defaults) {
      if (!lookup(options.env_file, entry.first)) file.push_back(entry);
    }
    file.insert(file.end(), options.env_file.begin(), options.env_file.end());
    WriteEnvFile(file);
    Start(options.args, options.process_env);
    if (WaitListening(host, port)) {
      // Set only after the server has answered; a failed StartSite leaves the values of the last
      // successful one.
      port_ = port;
      const std::string authority = ipv6 ? "[" + host + "]" : host;
      url_ = (ssl == "ON" ? "https://" : "http://") + authority + ":" + std::to_string(port);
      return url_;
    }
    const bool port_was_taken = Stderr().find("in use") != std::string::npos;
    // Start refuses to run while a child is alive, so this must come before the next attempt. It
    // also completes the standard error quoted below.
    Kill();
    // Another attempt helps only when the port was picked here and taken before the server could
    // bind it. With a fixed port or any other failure the error is reported at once.
    if (fixed_port || !port_was_taken || attempt == kSiteStartAttempts) {
      throw std::runtime_error("the server did not listen on " + host + ":" + std::to_string(port) +
                               "; its standard error:\n" + Stderr());
    }
  }
}

bool AcceptsConnections(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    throw std::runtime_error("AcceptsConnections: not a numeric address: " + host);
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Each probe is a real connection, closed again without sending a byte, and the server sees it
  // as such.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(fd);
  return connected;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(program + " is not on PATH");
}

std::string FatalMessage(const std::string& err, FatalLines lines) {
  // The message can't cross a newline here, so a second entry makes the match fail; kSpanningLines
  // lets it run on to the final newline.
  static const std::regex kOneLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ([^\n]*)\n$)");
  static const std::regex kSpanningLines(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ([\s\S]*)\n$)");
  std::smatch m;
  // regex_match must cover the whole text, so empty output or a missing final newline also ends in
  // the marker.
  if (!std::regex_match(err, m, lines == FatalLines::kMany ? kSpanningLines : kOneLine)) {
    return "<not one fatal entry>: " + err;
  }
  return m[1];
}

}  // namespace testing_support
