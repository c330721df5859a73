/*
 * Drives OpenSSL as a client to record what a handshake yields, and separately checks PEM chains
 * without a connection. ProbeTls fills its result step by step, so a failure before the handshake
 * completes returns the defaults with ok false. VerifyChain and FirstCertificateDer both parse
 * through readCertificates, which hands them certificates they must free.
 */
#include "support/tls_probe.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "support/raw_connection.h"

namespace testing_support {

TlsProbeResult ProbeTls(int port, const TlsProbeOptions& options) {
  TlsProbeResult out;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return out;
  if (options.max_version != 0) SSL_CTX_set_max_proto_version(ctx, options.max_version);
  RawConnection conn(port);
  // Bounds each blocking receive to five seconds, so a silent server makes the handshake or a read
  // fail instead of hanging the test.
  timeval timeout{5, 0};
  setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(ctx);
  if (ssl != nullptr && conn.ok()) {
    if (!options.server_name.empty()) SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
    if (!options.protocols.empty()) {
      std::string wire;
      // ALPN wants each name behind a one-byte length: {"h2", "http/1.1"} becomes 2, "h2", 8,
      // "http/1.1", 12 bytes in all. A name must therefore fit in 255 bytes.
      for (const std::string& p : options.protocols) {
        wire += static_cast<char>(p.size());
        wire += p;
      }
      SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    }
    // The connection takes its own reference, so the caller's shared pointer stays valid and can
    // be offered again.
    if (options.session) SSL_set_session(ssl, static_cast<SSL_SESSION*>(options.session.get()));
    SSL_set_fd(ssl, conn.fd());
    if (SSL_connect(ssl) == 1) {
      out.ok = true;
      out.resumed = SSL_session_reused(ssl) == 1;
      const unsigned char* alpn = nullptr;
      unsigned alpn_length = 0;
      // Without an agreed protocol the length is 0 and out.protocol stays empty.
      SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
      out.protocol.assign(reinterpret_cast<const char*>(alpn), alpn_length);
      if (X509* cert = SSL_get1_peer_certificate(ssl)) {
        // Zeroed, so a subject without a common name gives "".
        char cn[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
        out.common_name = cn;
        // A null pointer makes i2d_X509 allocate the buffer itself, hence the OPENSSL_free below.
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert, &der);
        if (n > 0) out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        X509_free(cert);
      }
      if (!options.request.empty() &&
          SSL_write(ssl, options.request.data(), static_cast<int>(options.request.size())) > 0) {
        char buffer[4096];
        int n = 0;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
          out.answer.append(buffer, static_cast<std::size_t>(n));
        // Asked right after the failing read, before another call on ssl can change the answer. It
        // tells a close_notify from a timeout or a dropped connection.
        out.clean_close = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
      } else if (SSL_version(ssl) == TLS1_3_VERSION) {
        // TLS 1.3 tickets arrive after the handshake: read a little for them.
        timeval brief{0, 200000};
        setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
        char byte;
        // Peeking makes OpenSSL process the pending ticket messages; the result is ignored, since
        // a timeout is the normal end here.
        SSL_peek(ssl, &byte, 1);
      }
      // Taken only after the reads above, so that it can include a TLS 1.3 ticket. The reference
      // obtained here passes to the shared pointer, whose deleter knows the real type behind void.
      if (SSL_SESSION* session = SSL_get1_session(ssl)) {
        out.session =
            std::shared_ptr<void>(session, [](void* s) { SSL_SESSION_free(static_cast<SSL_SESSION*>(s)); });
      }
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return out;
}

namespace {

// Parses certificates until PEM_read_bio_X509 returns null, which happens at the end of the text
// and also at the first block it can't parse. The caller owns every returned pointer.
std::vector<X509*> readCertificates(const std::string& pem) {
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (bio != nullptr) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    out.push_back(cert);
  }
  BIO_free(bio);
  return out;
}

}  // namespace

bool VerifyChain(const std::string& chain_pem, const std::string& root_pem, const std::string& name) {
  std::vector<X509*> chain = readCertificates(chain_pem);
  std::vector<X509*> roots = readCertificates(root_pem);
  bool ok = false;
  if (!chain.empty() && !roots.empty()) {
    X509_STORE* store = X509_STORE_new();
    for (X509* root : roots) X509_STORE_add_cert(store, root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // Starts at 1 because chain[0] is the certificate being verified. The stack borrows its
    // pointers and sk_X509_free releases only the stack, so the certificates are freed once, at
    // the end.
    for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted, chain[i]);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, chain[0], untrusted);
    // Set before X509_verify_cert, so a name mismatch fails the verification just as a broken
    // chain does.
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), name.c_str(), name.size());
    ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
  }
  for (X509* c : chain) X509_free(c);
  for (X509* c : roots) X509_free(c);
  return ok;
}

std::string FirstCertificateDer(const std::string& chain_pem) {
  std::vector<X509*> chain = readCertificates(chain_pem);
  std::string out;
  if (!chain.empty()) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(chain[0], &der);
    if (n > 0) out.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
  }
  for (X509* c : chain) X509_free(c);
  return out;
}

}  // namespace testing_support
