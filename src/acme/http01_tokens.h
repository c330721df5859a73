// Http01Tokens: the answers to http-01 checks in progress, by token, for
// the plain-HTTP port to serve at /.well-known/acme-challenge/<token>.
//
// Thread-safe: the renewal thread shows and withdraws tokens while the
// server's threads look them up.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace acme {

class Http01Tokens {
 public:
  static constexpr const char* kPathPrefix = "/.well-known/acme-challenge/";

  void Show(const std::string& token, const std::string& key_authorization) {
    std::lock_guard lock(mu_);
    answers_[token] = key_authorization;
  }
  void Withdraw(const std::string& token) {
    std::lock_guard lock(mu_);
    answers_.erase(token);
  }
  std::optional<std::string> Answer(const std::string& token) const {
    std::lock_guard lock(mu_);
    const auto found = answers_.find(token);
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> answers_;
};

}  // namespace acme
