// Server: serves a Router over HTTP or HTTPS with restinio.
//
// Serve blocks while serving and returns only with an error: the address
// could not be listened on, or the TLS key pair could not be loaded. It
// logs one access line per request on standard output, answers 500 with an
// empty body when a handler throws, and keeps serving. SIGPIPE is ignored.
#pragma once

#include <cstddef>
#include <string>

#include "helpers/error.h"
#include "http/router.h"

namespace http {

struct ServerSettings {
  std::string host;             // HOST_ADDR: a name or an IP literal (v4 or v6)
  std::string port;             // HOST_PORT
  bool tls = false;             // SSL_MODE == "ON"
  std::string chain_file;       // CHAIN (PEM)
  std::string key_file;         // KEY (PEM)
  std::size_t threads = 0;      // 0: one per core
  std::size_t max_connections = 4096;
};

helpers::Error Serve(const ServerSettings& settings, const Router& router);

}  // namespace http
