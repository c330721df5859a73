// The server's TLS context: the certificate chain and key of the site, and
// the protocol policy (TLS 1.2 and 1.3 only; on 1.2 only ECDHE key exchange
// with AEAD ciphers; the server's order of preference wins).
//
// Errors are values: a chain or key that can't be read, or a key that does
// not belong to the chain. The context is shared by every connection of a
// server; OpenSSL makes its use from many threads safe once it is built.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "helpers/base/error.h"

namespace http {

helpers::Result<std::shared_ptr<boost::asio::ssl::context>> LoadTlsContext(const std::string& chain_file,
                                                                           const std::string& key_file);

}  // namespace http
