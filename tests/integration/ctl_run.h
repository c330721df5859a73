// Running brisel-ctl against the real server, shared by the ctl_*_test.cc
// files: one run of the client in a directory of its own, logging in with it,
// and reading or changing the server's store directly.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/sqlite_rows.h"
#include "support/temp_dir.h"

namespace ctl_testing {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvVars;
using testing_support::FatalLines;
using testing_support::FatalMessage;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
using testing_support::TempDir;
namespace fs = std::filesystem;

inline constexpr const char* kRequestFailed = "There was an error performing the desired request: ";
inline constexpr const char* kSessionRefused = "session not accepted; run -cmd auth again";
inline constexpr const char* kNeverIssued = "00000000-0000-4000-8000-000000000000";

// Icon bytes with NULs, high bytes and a CR LF, so that any text handling
// on the way (Base64, JSON, the store) shows.
inline const std::string kIconBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) + "icon";

inline std::string EnvOrThrow(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return value;
}

// ---------------------------------------------------------------------------
// Running the client

struct CtlRun {
  std::optional<int> status;  // nullopt: still running after the timeout
  std::string out;
  std::string err;
};

// Files to lay out in the client's working directory: relative name, bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// One run of brisel-ctl with `args`, in a fresh working directory holding
// `files`, with `env` (plus PATH) as its whole environment.
inline CtlRun RunCtl(const std::vector<std::string>& args, const EnvVars& env = {}, const Files& files = {}) {
  ServerProcess ctl;
  for (const auto& [name, bytes] : files) {
    if (name.ends_with("/")) {
      fs::create_directories(ctl.work().File(name));
    } else {
      ctl.work().Write(name, bytes);
    }
  }
  ctl.Start(args, env, EnvOrThrow("BRISEL_CTL_BIN"));
  CtlRun run;
  run.status = ctl.WaitExit(std::chrono::seconds(10));
  run.out = ctl.Stdout();
  run.err = ctl.Stderr();
  return run;
}

inline std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---------------------------------------------------------------------------
// Reading the server's store directly, to see exactly what was stored

using testing_support::QueryRows;
using testing_support::Rows;

inline void Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  char* error = nullptr;
  const bool ok = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  const std::string why = error ? error : (db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_free(error);
  sqlite3_close(db);
  if (!ok) throw std::runtime_error(sql + ": " + why);
}

// Logs in with the client; the printed cookie value, or "" (with a test
// failure) when that did not work.
inline std::string CtlLogin(const std::string& url, const EnvVars& extra_env = {}) {
  EnvVars env = {{"BRISEL_USERNAME", testing_support::kSiteUsername},
                 {"BRISEL_PASSWORD", testing_support::kSitePassword}};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  CtlRun run = RunCtl({"-cmd", "auth", "-address", url}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0 || !run.out.ends_with("\n")) return "";
  return run.out.substr(0, run.out.size() - 1);
}

}  // namespace ctl_testing
