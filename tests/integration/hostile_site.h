// Hostile input against the real server, shared by the hostile_*_test.cc
// files: one server for a suite, with a secret file beside its image
// directory and one inside it, and what a refused request must leave as it
// was.
//
// Every refused request must get a clear 4xx or 5xx answer, leave the
// database and the image directory as they were, and leave the server
// serving the home page.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "integration/site_probe.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace hostile_testing {

using testing::HasSubstr;
using testing::Not;
using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::HeaderList;
using testing_support::ServerProcess;
using testing_support::SiteOptions;
namespace fs = std::filesystem;

// Small, so that going over it is cheap; the public limit is fixed at 1 MiB.
inline constexpr std::size_t kAdminLimit = 256 * 1024;
inline constexpr std::size_t kPublicLimit = 1 << 20;

inline constexpr const char* kSecret = "SECRET-6b1f-never-serve-me";
inline constexpr const char* kTemplateMarker = "{{!block";

inline const HeaderList kJson = {{"Content-Type", "application/json"}};

// What a refused request must not have changed.
struct Snapshot {
  std::map<std::string, long> rows;
  std::set<std::string> image_files;
  bool operator==(const Snapshot&) const = default;
};

inline std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [table, n] : s.rows) out += table + "=" + std::to_string(n) + " ";
  out += "files=" + std::to_string(s.image_files.size());
  return out;
}

// One server for the whole suite (starting one per case would cost more
// than the cases), with a secret file beside its image directory and one
// inside it.
class HostileSite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    server_->work().Write("secret.txt", kSecret);
    SiteOptions options;
    options.env_file = {{"ADMIN_BODY_LIMIT", std::to_string(kAdminLimit)}};
    url_ = server_->StartSite(options);
    server_->work().Write("images/inside.txt", std::string("inside ") + kSecret);
    token_ = probe::Login(url_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override { ASSERT_FALSE(token_.empty()) << "no session: " << server_->Stderr(); }

  static int port() { return server_->port(); }
  static std::string DbPath() { return server_->work().File("sqlite.db"); }

  static Snapshot Take() {
    Snapshot s;
    s.rows = probe::RowCounts(DbPath());
    for (const auto& entry : fs::directory_iterator(server_->work().File("images"))) {
      s.image_files.insert(entry.path().filename().string());
    }
    return s;
  }

  static void ExpectServing(const std::string& after) {
    const FetchResult home = Fetch("GET", url_ + "/");
    EXPECT_EQ(home.status, 200) << "GET / after " << after << ": " << home.error;
  }

  static HeaderList WithSession(HeaderList more = {}) { return probe::Session(token_, std::move(more)); }

  inline static ServerProcess* server_ = nullptr;
  inline static std::string url_;
  inline static std::string token_;
};

}  // namespace hostile_testing
