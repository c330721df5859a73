// ServerProcess: one run of a real program (by default the server, found
// through $BRISEL_BIN) in a fresh working directory of its own, for
// integration tests.
//
//   testing_support::ServerProcess server;
//   const std::string url = server.StartSite();          // "http://127.0.0.1:PORT"
//   FetchResult home = Fetch("GET", url + "/");
//
// or, step by step, for start-up cases:
//
//   ServerProcess p;
//   p.WriteEnvFile({{"HOST_PORT", "8080"}, ...});        // <work>/.env
//   p.Start({"-embed"}, {{"SSL_MODE", "ON"}});            // argv after the program name
//   std::optional<int> status = p.WaitExit();            // exit status, or nullopt on timeout
//   EXPECT_THAT(p.Stderr(), HasSubstr(...));
//
// The child runs with the working directory work().path(), standard input
// from /dev/null, standard output and standard error written to files
// outside that directory (read them with Stdout()/Stderr() at any time),
// and a clean environment: exactly the variables passed to Start plus the
// test's own PATH. A child still running when the object goes away is
// killed (SIGKILL) and reaped; the working directory is then removed.
//
// Errors of the harness itself (the program can't be spawned, $BRISEL_BIN
// unset) throw std::runtime_error. Not thread-safe: one test thread owns
// one ServerProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

// Variables in the order given; a later duplicate wins in the child's
// environment, while in an env file both lines are written.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The administrator StartSite gives the site (plain-text password).
inline constexpr const char* kSiteUsername = "admin";
inline constexpr const char* kSitePassword = "correct horse";

// What StartSite changes from its working defaults.
struct SiteOptions {
  // Command line after the program name.
  std::vector<std::string> args = {"-embed"};
  // Lines appended to the working .env; a name given here overrides the
  // default (the defaults for that name are left out of the file).
  EnvVars env_file;
  // The child's process environment (beside PATH); the file fills only
  // what is absent here.
  EnvVars process_env = {};
};

class ServerProcess {
 public:
  ServerProcess();  // a fresh working directory; nothing runs yet
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The child's working directory (also where the server puts sqlite.db).
  const TempDir& work() const { return work_; }

  // Writes `vars` as NAME='value' lines (taken literally by the loader) to
  // `name` in the working directory. Throws if a value holds a quote.
  void WriteEnvFile(const EnvVars& vars, const std::string& name = ".env") const;

  // Spawns `program` (absolute path; default $BRISEL_BIN) with `args` after
  // the program name and `env` plus PATH as its whole environment. Throws
  // when a child is already running or the spawn fails.
  void Start(const std::vector<std::string>& args, const EnvVars& env = {},
             const std::string& program = ServerBinary());

  // Waits for the child to end: its exit status, 128 + signal number when
  // killed by a signal, or nullopt when it still runs after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Polls until `host`:`port` accepts a TCP connection (true), or until the
  // child has ended or `timeout` has passed (false). `host` is a numeric
  // IPv4 or IPv6 address.
  bool WaitListening(const std::string& host, int port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Polls standard output until it contains `text` (true) or `timeout`
  // passes (false). For lines the server writes after answering.
  bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Everything the child has written so far.
  std::string Stdout() const;
  std::string Stderr() const;

  bool Running();
  // The child's process id while it runs (for /proc), else -1.
  pid_t pid() const { return pid_; }
  // SIGKILL and reap; harmless when nothing runs.
  void Kill();

  // Writes a working .env (HOST_ADDR 127.0.0.1, a free port, SSL_MODE OFF,
  // IMAGE_STORE = <work>/images, created; CHAIN and KEY naming files that
  // need not exist; USERNAME/PASSWORD = kSiteUsername/kSitePassword), starts
  // the server (`-embed` by default) and waits until it listens. Returns the
  // base URL without a trailing slash, e.g. "http://127.0.0.1:41234". Tries
  // again with another port when the chosen one was taken meanwhile; throws
  // std::runtime_error, with the server's standard error, when it never
  // listens.
  std::string StartSite(const SiteOptions& options = {});

  // The port and base URL of the last StartSite (0 and "" before).
  int port() const { return port_; }
  const std::string& url() const { return url_; }

  // $BRISEL_BIN; throws when unset.
  static std::string ServerBinary();

 private:
  bool reap(int options);

  TempDir work_;
  TempDir output_;  // stdout and stderr of the child, out of its sight
  pid_t pid_ = -1;
  std::optional<int> status_;
  int port_ = 0;
  std::string url_;
};

// True when `host`:`port` (numeric address) accepts a TCP connection right
// now; for "nothing is served there" checks.
bool AcceptsConnections(const std::string& host, int port);

// The first executable `program` in the directories of $PATH, for Start;
// throws std::runtime_error when there is none.
std::string FindOnPath(const std::string& program);

// How many lines the message of a fatal log entry may take.
enum class FatalLines { kOne, kMany };

// The message of `err` (a program's standard error) when it holds exactly
// one entry of the fatal log, "YYYY/MM/DD HH:MM:SS message\n". Otherwise a
// marker followed by the raw text, which no expected message equals.
std::string FatalMessage(const std::string& err, FatalLines lines = FatalLines::kOne);

}  // namespace testing_support
