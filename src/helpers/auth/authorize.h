// Authorize: the administrator's credential check, and session tokens.
//
// Credentials are compared against USERNAME and PASSWORD, read from the
// environment at every call. PASSWORD may hold a crypt(3) hash ("$y$",
// "$2b$", "$6$", ...), verified with crypt_r; a plain value is compared in
// constant time, and so is the user name. An empty name or password admits
// nobody. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "helpers/auth/auth_cache.h"
#include "helpers/base/error.h"
#include "helpers/records/records.h"

namespace helpers {

inline const std::string kInvalidCredentialsText = "Invalid credentials supplied.";
Error InvalidCredentials();

// On success stores a fresh random token in `cache` and returns it. Fails
// with InvalidCredentials, or with the random source's error.
Result<std::string> Authorize(const Credentials& c, AuthCache& cache);

// True when `presented` matches `stored` (a crypt(3) hash or a plain text).
bool PasswordMatches(std::string_view presented, const std::string& stored);

// A short non-reversible fingerprint of a token for log lines: the first 8
// hex digits of its SHA-256.
std::string TokenFingerprint(std::string_view token);

}  // namespace helpers
