/*
 * Builds each line whole in memory and hands it to stdio in one fwrite, so lines from several
 * threads don't mix, then flushes it at once.
 */
#include "helpers/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace helpers {

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

namespace {

void writeLine(std::FILE* to, std::string_view msg) {
  std::string line = LogTimestamp();
  line += ' ';
  line += msg;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

}  // namespace

void LogError(std::string_view msg) { writeLine(stderr, msg); }

void LogInfo(std::string_view msg) { writeLine(stdout, msg); }

void Fatal(std::string_view msg) {
  // Pending standard output goes first, so it comes before the error line where both streams share
  // a terminal.
  std::fflush(stdout);
  LogError(msg);
  std::exit(1);
}

}  // namespace helpers
