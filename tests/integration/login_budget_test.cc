// Password guessing from many addresses at once: the checks of all of them
// together stay within the site's budget, and the owner still logs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/site_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Fetch;
using testing_support::FetchOptions;
using testing_support::FetchResult;
using testing_support::HeaderList;

const HeaderList kJson = {{"Content-Type", "application/json"}};
constexpr const char* kOwner = R"({"username":"admin","password":"correct horse"})";
constexpr const char* kGuess = R"({"username":"admin","password":"guess"})";

FetchResult LoginFrom(const std::string& base, const std::string& from, const char* body) {
  FetchOptions options;
  options.local_address = from;
  return Fetch("POST", base + "/login", kJson, body, options);
}

// The owner's login from `from`, retried as Retry-After says, a few times.
FetchResult OwnerLogin(const std::string& base, const std::string& from) {
  FetchResult r;
  for (int i = 0; i < 5; ++i) {
    r = LoginFrom(base, from, kOwner);
    if (r.status != 429) break;
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(r.Header("Retry-After").value_or("1"))));
  }
  return r;
}

TEST(LoginBudget, ThreeHundredAddressesGuessingStayWithinTheBudget) {
  testing_support::ServerProcess server;
  const std::string base = server.StartSite();
  // The owner has logged in from home before.
  ASSERT_EQ(LoginFrom(base, "127.0.0.250", kOwner).status, 200);

  constexpr int kAddresses = 300;
  constexpr int kGuesses = 5;
  std::atomic<int> next{0};
  std::atomic<int> checked{0};  // wrong passwords the server checked
  std::atomic<int> refused{0};  // 429
  std::atomic<int> other{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> attackers;
  for (int t = 0; t < 16; ++t) {
    attackers.emplace_back([&] {
      for (int n; (n = next.fetch_add(1)) < kAddresses * kGuesses;) {
        const int a = n % kAddresses;
        const std::string from = "127.0." + std::to_string(10 + a / 200) + "." + std::to_string(a % 200 + 1);
        const FetchResult r = LoginFrom(base, from, kGuess);
        (r.status == 400 ? checked : r.status == 429 ? refused : other)++;
      }
    });
  }
  // Meanwhile the owner logs in from the known address at once.
  const FetchResult during = LoginFrom(base, "127.0.0.250", kOwner);
  for (std::thread& t : attackers) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(checked + refused, kAddresses * kGuesses);
  EXPECT_GT(checked.load(), 0);
  // Per second: over the attack, or over its first second when it was
  // over sooner (the burst alone would make a short one look fast).
  EXPECT_LT(checked / std::max(seconds, 1.0), 200.0) << checked << " checks in " << seconds << " s";
  // The site's budget: a burst of 20, then 20 a second.
  EXPECT_LE(checked.load(), 20 + 20 * seconds + 2) << seconds << " s";
  EXPECT_EQ(during.status, 200) << during.body;

  // Afterwards the owner logs in from an address never seen before, too.
  const FetchResult after = OwnerLogin(base, "127.0.0.251");
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_TRUE(after.Header("Set-Cookie").has_value());
}

}  // namespace
