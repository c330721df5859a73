// Spellings of one static file's path share its one cache entry: an
// attacker can't make the server compress a file again, nor keep it again,
// by writing its name another way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace {

using testing_support::Fetch;
using testing_support::FetchResult;
using testing_support::ServerProcess;

// CPU seconds the process has used (user and system).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stoull(field);  // utime, stime
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// 40 ways to write "mdb.min.css": the letters and dots of each set of
// places escaped, with lower or upper hex digits.
std::vector<std::string> Spellings() {
  const std::string name = "mdb.min.css";
  std::vector<std::string> out;
  for (unsigned mask = 1; out.size() < 40; mask += 37) {
    std::string spelling;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, mask % 2 ? "%%%02x" : "%%%02X",
                    static_cast<unsigned char>(name[i]));
      spelling += (mask >> i) & 1 ? std::string(escaped) : std::string(1, name[i]);
    }
    if (spelling != name) out.push_back(spelling);
  }
  return out;
}

TEST(CdnSpellings, OneEntryAndOneCompressionPerFile) {
  ServerProcess server;
  const std::string base = server.StartSite();
  std::map<std::string, FetchResult> first;
  for (const char* coding : {"br", "gzip"}) {
    first[coding] = Fetch("GET", base + "/api/v1/cdn/mdb.min.css", {{"Accept-Encoding", coding}});
    ASSERT_EQ(first[coding].status, 200);
    ASSERT_EQ(first[coding].Header("Content-Encoding").value_or(""), coding);
  }
  const double cpu_before = CpuSeconds(server.pid());
  const long rss_before = ResidentKiB(server.pid());

  const std::vector<std::string> spellings = Spellings();
  ASSERT_EQ(std::set<std::string>(spellings.begin(), spellings.end()).size(), 40u);
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    for (const char* coding : {"br", "gzip"}) {
      const FetchResult r = Fetch("GET", base + "/api/v1/cdn/" + spelling, {{"Accept-Encoding", coding}});
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
      EXPECT_EQ(r.Header("Content-Encoding").value_or(""), coding);
      EXPECT_EQ(r.body, first[coding].body);
      EXPECT_EQ(r.Header("ETag"), first[coding].Header("ETag"));
    }
  }
  // One brotli pass at the highest quality over this file takes most of a
  // second; eighty answers from the kept entry take a small part of one.
  const double cpu = CpuSeconds(server.pid()) - cpu_before;
  EXPECT_LT(cpu, 2.0) << "the spellings were compressed again";
  EXPECT_LT(ResidentKiB(server.pid()) - rss_before, 32 * 1024) << "the spellings were kept again";
}

}  // namespace
