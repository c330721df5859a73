// Server: serves a Router over HTTP or HTTPS with restinio.
//
// Serve blocks while serving and returns only with an error: the address
// could not be listened on, or the TLS key pair could not be loaded (then
// nothing is served; TLS never falls back to plain HTTP). It logs one
// access line per request on standard output, answers 500 with an empty
// body when a handler throws, and keeps serving. SIGPIPE is ignored.
// With a `control`, Serve also returns (with an empty Error) once it is
// told to stop.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "helpers/base/error.h"
#include "http/router.h"
#include "http/server_control.h"

namespace http {

struct ServerSettings {
  std::string host;             // HOST_ADDR: a name or an IP literal (v4 or v6)
  std::string port;             // HOST_PORT
  bool tls = false;             // SSL_MODE == "ON"
  std::string chain_file;       // CHAIN (PEM)
  std::string key_file;         // KEY (PEM)
  std::size_t threads = 0;      // 0: one per core
  std::size_t max_connections = 4096;
  std::shared_ptr<ServerControl> control;  // optional: watch and stop
};

helpers::Error Serve(const ServerSettings& settings, const Router& router);

}  // namespace http
