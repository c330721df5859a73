// Probes for the hostile-input and reliability tests: exchanges on a raw
// socket (for requests that curl would tidy up or refuse to send), a login,
// and a look into the site's database from outside the server.
//
// Everything here is bounded in time and never throws: a failure shows up
// in the returned value. Functions are thread-safe; each call uses its own
// socket or database connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/sqlite_rows.h"

namespace probe {

using namespace std::chrono_literals;

// One answer read off a raw connection. status 0: the server closed the
// connection, or said nothing in time, before a status line came.
struct RawAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// A socket connected to 127.0.0.1:port, or -1; from the loopback address
// `from` when given (the server counts connections per client address).
inline int ConnectLoopback(int port, const char* from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one answer: headers, then Content-Length bytes of body (or up to
// the close when there is none). Gives up after `timeout`.
inline RawAnswer ReadAnswer(int fd, std::chrono::milliseconds timeout) {
  RawAnswer answer;
  std::string in;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::size_t> body_at;
  std::optional<std::size_t> length;
  for (;;) {
    if (body_at && length && in.size() >= *body_at + *length) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16384];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (!body_at) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      body_at = end + 4;
      answer.head = in.substr(0, end);
      std::string lower = answer.head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(lower.substr(at + 17));
      }
    }
  }
  if (!body_at) return RawAnswer{};
  if (answer.head.rfind("HTTP/1.", 0) == 0 && answer.head.size() >= 12) {
    answer.status = std::atoi(answer.head.c_str() + 9);
  }
  answer.body = in.substr(*body_at, length ? std::min(*length, in.size() - *body_at) : std::string::npos);
  return answer;
}

// Sends `request` exactly as given on a fresh connection and reads the
// answer. Ask for "Connection: close" in the request when the answer has
// no length.
inline RawAnswer RawExchange(int port, std::string_view request, std::chrono::milliseconds timeout = 5s) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return RawAnswer{};
  RawAnswer answer;
  if (SendAll(fd, request)) answer = ReadAnswer(fd, timeout);
  close(fd);
  return answer;
}

// A GET of `target` with the given extra header lines ("Name: value\r\n"...).
inline RawAnswer RawGet(int port, std::string_view target, std::string_view header_lines = {}) {
  std::string request =
      "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  request += header_lines;
  request += "\r\n";
  return RawExchange(port, request);
}

// Logs in as the fixture's administrator; the session token, or "".
inline std::string Login(const std::string& url) {
  const testing_support::FetchResult r =
      testing_support::Fetch("POST", url + "/login", {{"Content-Type", "application/json"}},
                             std::string(R"({"username":")") + testing_support::kSiteUsername +
                                 R"(","password":")" + testing_support::kSitePassword + R"("})");
  if (r.status != 200) return "";
  for (const std::string& cookie : r.Headers("Set-Cookie")) {
    constexpr std::string_view kName = "X-Server-Auth=";
    if (cookie.rfind(kName, 0) != 0) continue;
    return cookie.substr(kName.size(), cookie.find(';') - kName.size());
  }
  return "";
}

inline testing_support::HeaderList Session(const std::string& token, testing_support::HeaderList more = {}) {
  more.emplace_back("Cookie", "X-Server-Auth=" + token);
  return more;
}

// A read-only connection to sqlite.db that waits for the server's writers.
class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool ok() const { return db_ != nullptr; }

  // The first column of every row, as text; nullopt when the query fails.
  std::optional<std::vector<std::string>> Column(const std::string& sql) const {
    if (db_ == nullptr) return std::nullopt;
    std::vector<std::string> out;
    try {
      for (std::vector<std::string>& row : testing_support::ReadRows(db_, sql))
        out.push_back(std::move(row.at(0)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

inline constexpr const char* kTables[] = {"posts", "images", "menu", "navbar", "assets", "admin"};

// Rows per table; a table that can't be read counts -1.
inline std::map<std::string, long> RowCounts(const std::string& db_path) {
  Db db(db_path);
  std::map<std::string, long> counts;
  for (const char* table : kTables) {
    const auto rows = db.Column(std::string("SELECT count(*) FROM ") + table);
    counts[table] = rows && rows->size() == 1 ? std::stol(rows->front()) : -1;
  }
  return counts;
}

// PRAGMA integrity_check's verdict ("ok" when sound).
inline std::string IntegrityCheck(const std::string& db_path) {
  Db db(db_path);
  const auto rows = db.Column("PRAGMA integrity_check");
  if (!rows) return "<integrity_check failed to run>";
  std::string out;
  for (const std::string& row : *rows) out += (out.empty() ? "" : "; ") + row;
  return out;
}

}  // namespace probe
