/*
 * Builds the head of an answer as one string and supplies the date text that goes into it.
 * AnswerHead writes the status line with ReasonPhrase, passes the handler's headers through
 * IsSafeHeader, then adds the length and connection fields itself. The date comes in as an
 * argument, so AnswerHead reads no clock; CurrentHttpDate gets that text from a cache kept per
 * thread.
 */
#include "http/transport/answer_head.h"

#include <algorithm>
#include <charconv>

#include "helpers/base/ascii.h"
#include "http/message/validators.h"

namespace http {

namespace {

// Names are compared without regard to ASCII case, so a handler's "content-length" is dropped too
// and can't contradict the one AnswerHead writes. An empty value passes, an empty name doesn't.
bool IsSafeHeader(const std::pair<std::string, std::string>& header) {
  const auto breaks_line = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !header.first.empty() && std::none_of(header.first.begin(), header.first.end(), breaks_line) &&
         std::none_of(header.second.begin(), header.second.end(), breaks_line) &&
         !helpers::EqualFoldAscii(header.first, "Date") &&
         !helpers::EqualFoldAscii(header.first, "Content-Length") &&
         !helpers::EqualFoldAscii(header.first, "Connection") &&
         !helpers::EqualFoldAscii(header.first, "Transfer-Encoding");
}

void AppendNumber(std::string& out, std::uint64_t n) {
  // The largest 64-bit number has 20 digits, so to_chars always has room and its error code
  // needn't be checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

bool StatusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string AnswerHead(const Response& res, bool keep_alive, bool http10, std::string_view date) {
  // Only an estimate to spare reallocations: 4 is the ": " and CRLF around each header, and the
  // string still grows if 64 falls short.
  std::size_t size = 64 + date.size();
  for (const auto& [name, value] : res.headers) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<std::uint64_t>(res.status));
  out += ' ';
  out += ReasonPhrase(res.status);
  out += "\r\n";
  if (!date.empty()) {
    out += "Date: ";
    out += date;
    out += "\r\n";
  }
  for (const auto& header : res.headers) {
    if (!IsSafeHeader(header)) continue;
    out += header.first;
    out += ": ";
    out += header.second;
    out += "\r\n";
  }
  // An empty body still gets "Content-Length: 0", which tells the client where the answer ends on
  // a connection that stays open.
  if (StatusAllowsBody(res.status)) {
    out += "Content-Length: ";
    AppendNumber(out, res.body.size());
    out += "\r\n";
  }
  // HTTP/1.1 connections persist by default, so a kept one needs no header unless the request was
  // HTTP/1.0.
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

std::string_view DateText::At(std::time_t now) {
  if (now != second_) {
    text_ = HttpDate(now);
    second_ = now;
  }
  return text_;
}

std::string_view CurrentHttpDate() {
  // One cache per thread needs no lock, but the returned view changes under its holder when the
  // same thread calls again in a later second.
  thread_local DateText date;
  return date.At(std::time(nullptr));
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

}  // namespace http
