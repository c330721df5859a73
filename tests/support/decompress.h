// Gunzip and Unbrotli: decode a whole gzip or brotli body, for tests that
// check what a compressed answer carries. A body that does not decode (or
// decodes to more than 8 MiB) gives "<not gzip>" / "<not brotli>", which no
// test's expected text equals. Pure functions; safe from any thread.
#pragma once

#include <string>

namespace testing_support {

std::string Gunzip(const std::string& in);
std::string Unbrotli(const std::string& in);

}  // namespace testing_support
