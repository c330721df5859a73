#include "http/transport/access_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace http {

namespace {

void appendSafe(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

void appendTime(std::string& out, std::chrono::system_clock::time_point time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[40];
  std::snprintf(buf, sizeof buf, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", utc.tm_mday, kMonths[utc.tm_mon],
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  out += buf;
}

}  // namespace

std::string FormatAccessLine(const AccessRecord& record) {
  std::string line;
  line.reserve(96 + record.path.size());
  appendSafe(line, record.client.empty() ? std::string_view("-") : record.client);
  line += " - - ";
  appendTime(line, record.time);
  line += " \"";
  appendSafe(line, record.method);
  line += ' ';
  appendSafe(line, record.path);
  char tail[96];
  const double seconds = std::chrono::duration<double>(record.duration).count();
  std::snprintf(tail, sizeof tail, " HTTP/%d.%d\" %d %zu %.6fs\n", record.http_major, record.http_minor,
                record.status, record.bytes, seconds);
  line += tail;
  return line;
}

void WriteAccessLine(const AccessRecord& record) {
  const std::string line = FormatAccessLine(record);
  // One write(2) of the whole line, past stdio: lines from many workers
  // never interleave, and no worker waits on stdout's lock while another
  // is inside its write. Every other writer of standard output flushes
  // each line at once, so the order with their lines holds as well.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or broken standard output drops the line
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace http
