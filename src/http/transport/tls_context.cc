/*
 * Builds the server's TLS context and steers each handshake through two callbacks. onHello runs
 * first: it reads the raw hello, picks the certificate pair and marks the connection when the
 * client offers nothing but the challenge protocol. onAlpn runs later in the same handshake and
 * relies on that mark to choose which protocol to answer. The mark stays on the SSL object, where
 * IsChallengeHandshake reads it.
 */
#include "http/transport/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/tls1.h>

#include <chrono>
#include <string>
#include <string_view>

#include "helpers/base/ascii.h"

namespace http {

namespace {

// For TLS 1.2; TLS 1.3 offers only AEAD suites with ephemeral keys anyway.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

constexpr std::string_view kChallengeProtocol = "acme-tls/1";
constexpr std::string_view kHttp11 = "http/1.1";

int challengeIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A vector of length-prefixed names, as ALPN carries them (RFC 7301), and
// whether `wanted` is among them. False for a malformed vector.
bool offers(const unsigned char* in, std::size_t length, std::string_view wanted, const unsigned char** at) {
  std::size_t i = 0;
  while (i < length) {
    const std::size_t n = in[i];
    // The name must end within the vector: for a lone "http/1.1", n is 8 and 0 + 1 + 8 just fits a
    // length of 9.
    if (n == 0 || i + 1 + n > length) return false;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), n) == wanted) {
      // Points into the client's own bytes, past the length prefix; nothing is copied.
      if (at != nullptr) *at = in + i + 1;
      return true;
    }
    i += 1 + n;
  }
  return false;
}

// Whether the hello offers only `protocol` in its ALPN extension.
bool offersOnly(SSL* ssl, std::string_view protocol) {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &data, &length) !=
          1 ||
      length < 2) {
    return false;
  }
  const std::size_t list = (std::size_t{data[0]} << 8) | data[1];
  // The two-byte list length must account for the whole extension, with nothing after it.
  if (list + 2 != length) return false;
  // "acme-tls/1" has 10 bytes, so a list of exactly 11 that contains it has no room for a second
  // name.
  return list == protocol.size() + 1 && offers(data + 2, list, protocol, nullptr);
}

// The host name of the hello's server_name extension, lower case, or "".
std::string helloHostName(SSL* ssl) {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  // Five bytes come before the name: two of list length, one of name type, two of name length.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &length) != 1 || length < 5) return "";
  const std::size_t list = (std::size_t{data[0]} << 8) | data[1];
  if (list + 2 != length || data[2] != TLSEXT_NAMETYPE_host_name) return "";
  const std::size_t n = (std::size_t{data[3]} << 8) | data[4];
  // For a 9-byte name the extension is 14 bytes, the list 12 and n is 9, so 9 + 5 just fits; a
  // larger n would read past the end.
  if (n + 5 > length) return "";
  std::string name(reinterpret_cast<const char*>(data + 5), n);
  for (char& c : name) c = helpers::LowerAscii(c);
  return name;
}

// Chooses the pair for a handshake as soon as its hello arrives.
int onHello(SSL* ssl, int* alert, void* arg) {
  auto* certificates = static_cast<Certificates*>(arg);
  if (offersOnly(ssl, kChallengeProtocol)) {
    if (const auto pair = certificates->Challenge(helloHostName(ssl)); pair && pair->Present(ssl)) {
      // Only non-null counts as the mark; the pointer itself is never followed. It is set once the
      // challenge pair is in place.
      SSL_set_ex_data(ssl, challengeIndex(), ssl);
      return SSL_CLIENT_HELLO_SUCCESS;
    }
    *alert = SSL_AD_UNRECOGNIZED_NAME;
    // A challenge without a pair for its host ends here and never falls back to the current pair.
    return SSL_CLIENT_HELLO_ERROR;
  }
  const auto pair = certificates->Current();
  if (!pair || !pair->Present(ssl)) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

int onAlpn(SSL* ssl, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
           unsigned int in_length, void*) {
  const std::string_view wanted = IsChallengeHandshake(ssl) ? kChallengeProtocol : kHttp11;
  const unsigned char* at = nullptr;
  if (!offers(in, in_length, wanted, &at)) {
    // An ordinary client that doesn't offer http/1.1 still connects, just without an ALPN answer;
    // a challenge handshake must agree on its protocol or fail.
    return IsChallengeHandshake(ssl) ? SSL_TLSEXT_ERR_ALERT_FATAL : SSL_TLSEXT_ERR_NOACK;
  }
  *out = at;
  *out_length = static_cast<unsigned char>(wanted.size());
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TlsContext::TlsContext(std::shared_ptr<Certificates> certificates)
    : context_(boost::asio::ssl::context::tls_server), certificates_(std::move(certificates)) {}

helpers::Result<std::unique_ptr<TlsContext>> TlsContext::Make(std::shared_ptr<Certificates> certificates) {
  std::unique_ptr<TlsContext> tls(new TlsContext(std::move(certificates)));
  SSL_CTX* native = tls->context_.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
    return helpers::Error::Msg("tls: the protocol policy can't be set");
  }
  SSL_CTX_set_options(native,
                      SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Idle connections give their read and write buffers back.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  // Tickets carry the sessions; nothing is kept per client.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  // A ticket is sealed with a key less than one rotation old and lives one rotation (12 hours,
  // 43200 seconds), so it expires before Opening retires its key at two.
  SSL_CTX_set_timeout(
      native,
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(TicketKeys::kRotation).count()));
  // The context keeps raw pointers to the ring and, below, to the certificates. Both belong to the
  // heap object, so handing on the unique_ptr doesn't move them.
  tls->tickets_.Install(native);
  SSL_CTX_set_client_hello_cb(native, onHello, tls->certificates_.get());
  SSL_CTX_set_alpn_select_cb(native, onAlpn, nullptr);
  return tls;
}

// False until onHello has set the mark, so ask only after the hello was handled.
bool IsChallengeHandshake(SSL* ssl) { return SSL_get_ex_data(ssl, challengeIndex()) != nullptr; }

}  // namespace http
