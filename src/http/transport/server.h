// Server: serves a Router over HTTP/1.1, plain or over TLS.
//
// Serve blocks while serving and returns only with an error: the address
// could not be listened on (the port is taken, even by another server that
// shares ports), or the TLS key pair could not be loaded (then nothing is
// served; TLS never falls back to plain HTTP). With a plain port, both
// ports are claimed before either serves, and either failing is an error. With a `control`, Serve also
// returns (with an empty Error) once it is told to stop.
//
// Each thread runs its own event loop and its own listening socket on the
// shared port. A connection's requests are answered one at a time and in
// order (pipelined ones included); a handler runs on its connection's
// thread. The router decides on a request from its head alone, before any
// of its body is read: a request it answers at that point (413, a guard's
// redirect, 404) has its body left unread and its connection closed. Every
// phase of a connection has a deadline (Deadlines). Malformed requests, and
// HTTP/1.1 ones without Host, get 400 and a closed connection; a handler
// that throws gets 500 with an empty body and the connection lives on. One
// access line per answer goes to standard output. SIGPIPE is ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "helpers/base/error.h"
#include "http/message/router.h"
#include "http/transport/certificates.h"
#include "http/transport/client_address.h"
#include "http/transport/server_control.h"

namespace http {

// How long each phase of a connection may take before it is closed.
struct Deadlines {
  std::chrono::milliseconds handshake{10'000};  // the TLS handshake
  std::chrono::milliseconds headers{15'000};    // a request's head, from its first byte (or from the start)
  std::chrono::milliseconds idle{60'000};       // between the requests of a kept-alive connection
  // A body or an answer must move at least `min_progress` bytes (or all
  // that is left of it) in every window of `stall`, whatever its size: a
  // client that keeps reading may take as long as it needs, one that
  // trickles is cut off after a window.
  std::chrono::milliseconds stall{10'000};
  std::uint64_t min_progress = 16 * 1024;
};

struct ServerSettings {
  std::string host;        // HOST_ADDR: a name or an IP literal (v4 or v6)
  std::string port;        // HOST_PORT
  bool tls = false;        // SSL_MODE == "ON"
  std::string chain_file;  // CHAIN (PEM)
  std::string key_file;    // KEY (PEM)
  // The pairs to serve with TLS; when null, Serve loads chain_file and
  // key_file once and fails when they don't load.
  std::shared_ptr<Certificates> certificates;
  // A second port of plain HTTP (HTTP_PORT), on the same host, answered by
  // `plain_router`; empty: none.
  std::string plain_port;
  const Router* plain_router = nullptr;
  std::size_t threads = 0;  // 0: one per core this process may run on
  // Open at once, in all. At the total, a new client gets in all the same
  // if a connection that waits (in its handshake, for its first request,
  // or kept alive) of an address that holds more can be closed for it.
  std::size_t max_connections = 4096;
  // Open at once from one address, once half of the total is taken.
  std::size_t max_connections_per_client = 64;
  // Threads for the handlers that must not wait on an event loop (a page
  // being built or waited for, a picture decoded: Request::may_wait), at a
  // lower priority than the loops; 0: two per loop, at least 4. A request
  // that waits for another's build holds a thread without using a core, so
  // there are more threads than cores: a small page or a picture is never
  // queued behind a large page's build and its readers.
  std::size_t offload_threads = 0;
  // Their connections count only towards the total, and their
  // X-Forwarded-For names the client.
  TrustedProxies trusted_proxies;
  // Request bodies held in memory at once: of requests without a live
  // session, and of those a guard let through. A body that would pass its
  // budget is answered 503 unread.
  std::uint64_t guest_body_budget = 16u << 20;
  std::uint64_t session_body_budget = 512u << 20;
  Deadlines deadlines;
  // The kernel's send buffer of each connection (SO_SNDBUF), so that
  // clients that read slowly hold little memory; 0 leaves the system's
  // own, which grows to megabytes.
  std::size_t send_buffer_bytes = 64 * 1024;
  std::shared_ptr<ServerControl> control;  // optional: watch and stop
};

helpers::Error Serve(const ServerSettings& settings, const Router& router);

// The number of cores this process may run on (its affinity mask), at
// least 1.
std::size_t AvailableCores();

}  // namespace http
