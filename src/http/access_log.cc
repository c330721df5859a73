/*
 * Formats a request's record as one log line and writes it to standard output. The client, method
 * and path go through AppendSafe, so none of them can break the line or close the quoted part
 * early. The line is complete before the stream is locked.
 */
#include "http/access_log.h"

#include <cstdio>
#include <ctime>

namespace http {

namespace {

void AppendSafe(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    // A newline becomes \x0a. The backslash is escaped too, so a literal "\x0a" in the input can't
    // pass for an escaped newline.
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

void AppendTime(std::string& out, std::chrono::system_clock::time_point time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[40];
  // tm_mon counts from 0 and tm_year from 1900, so 2 and 124 print as Mar and 2024.
  std::snprintf(buf, sizeof buf, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", utc.tm_mday, kMonths[utc.tm_mon],
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  out += buf;
}

}  // namespace

std::string FormatAccessLine(const AccessRecord& record) {
  std::string line;
  line.reserve(96 + record.path.size());
  AppendSafe(line, record.client.empty() ? std::string_view("-") : record.client);
  line += " - - ";
  AppendTime(line, record.time);
  line += " \"";
  AppendSafe(line, record.method);
  line += ' ';
  AppendSafe(line, record.path);
  char tail[96];
  const double seconds = std::chrono::duration<double>(record.duration).count();
  // Only numbers go in here, so no escaping is needed; 1.5 ms prints as 0.001500s.
  std::snprintf(tail, sizeof tail, " HTTP/%d.%d\" %d %zu %.6fs\n", record.http_major, record.http_minor,
                record.status, record.bytes, seconds);
  line += tail;
  return line;
}

void WriteAccessLine(const AccessRecord& record) {
  const std::string line = FormatAccessLine(record);
  // One locked write to the stdio buffer and a flush, so lines from many
  // workers never interleave and stay in order with other output.
  flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace http
