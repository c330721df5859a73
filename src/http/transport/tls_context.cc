#include "http/transport/tls_context.h"

#include <openssl/ssl.h>

namespace http {

namespace {

// For TLS 1.2; TLS 1.3 offers only AEAD suites with ephemeral keys anyway.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

helpers::Result<std::shared_ptr<boost::asio::ssl::context>> LoadTlsContext(const std::string& chain_file,
                                                                           const std::string& key_file) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
    return helpers::Error::Msg("tls: the protocol policy can't be set");
  }
  SSL_CTX_set_options(native,
                      SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Idle connections give their read and write buffers back.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);

  boost::system::error_code ec;
  context->use_certificate_chain_file(chain_file, ec);
  if (ec) return helpers::Error::Msg("tls: can't load certificate chain " + chain_file + ": " + ec.message());
  context->use_private_key_file(key_file, ssl::context::pem, ec);
  if (ec) return helpers::Error::Msg("tls: can't load private key " + key_file + ": " + ec.message());
  // OpenSSL takes a key of another pair without complaint; every handshake
  // would then fail.
  if (SSL_CTX_check_private_key(native) != 1) {
    return helpers::Error::Msg("tls: private key " + key_file + " does not match the certificate chain " +
                               chain_file);
  }
  return context;
}

}  // namespace http
