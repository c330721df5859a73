// TlsContext: the server's TLS context. The protocol policy is fixed (TLS
// 1.2 and 1.3 only; on 1.2 only ECDHE key exchange with AEAD ciphers; the
// server's order of preference wins); the key pair is taken from
// Certificates at every handshake, so a reloaded pair serves the next one.
// Sessions resume from tickets sealed with rotating keys (TicketKeys); the
// server keeps no session cache.
//
// A handshake that offers the "acme-tls/1" protocol for a host name with a
// challenge pair gets that pair and that protocol, and nothing else; the
// connection then only closes (IsChallengeHandshake). ALPN otherwise
// agrees on "http/1.1" when the client offers it.
//
// Shared by every connection of a server; it must outlive them. Its
// handshakes may run on many threads at once.
#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "helpers/base/error.h"
#include "http/transport/certificates.h"
#include "http/transport/ticket_keys.h"

namespace http {

class TlsContext {
 public:
  static helpers::Result<std::unique_ptr<TlsContext>> Make(std::shared_ptr<Certificates> certificates);

  boost::asio::ssl::context& context() { return context_; }

 private:
  explicit TlsContext(std::shared_ptr<Certificates> certificates);

  boost::asio::ssl::context context_;
  std::shared_ptr<Certificates> certificates_;
  TicketKeys tickets_;
};

// True when `ssl`'s handshake answered a tls-alpn-01 check.
bool IsChallengeHandshake(SSL* ssl);

}  // namespace http
