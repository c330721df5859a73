/*
 * Checks the server's TLS side with files on disk: which key pairs it accepts, which protocols and
 * ciphers it agrees to, and how it treats clients that speak plain HTTP or nothing. The suite
 * makes its certificate and keys once in a shared temporary directory, and Tls() builds settings
 * that point there. Tests then either fetch over HTTPS with that certificate trusted, expect Serve
 * to fail, or drive an OpenSSL client directly through HandshakeCipher.
 */
#include "http/transport/server.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/key_pair.h"
#include "support/temp_dir.h"

#include "http/transport/server_fixture.h"

namespace http::server_testing {
namespace {

// The localhost certificate and its key, and the key of another pair.
class TlsServerTest : public ServerTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    try {
      testing_support::WriteLocalhostKeyPair(*dir_, "chain.pem", "key.pem");
    } catch (const std::exception&) {
      return;  // made_ stays false
    }
    // This key is well formed but belongs to no certificate here, which gives the mismatch case
    // below its input. The command's output is dropped, so its exit status alone tells whether it
    // worked.
    const std::string other = "openssl ecparam -name prime256v1 -genkey -noout -out " +
                              dir_->File("other.pem") + " >/dev/null 2>&1";
    made_ = std::system(other.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with files that
  // were not made.
  void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make a certificate"; }

  // Reads dir_, so it may be called only between the suite's set-up and tear-down.
  static ServerSettings Tls() {
    ServerSettings settings = Loopback();
    settings.tls = true;
    settings.chain_file = dir_->File("chain.pem");
    settings.key_file = dir_->File("key.pem");
    return settings;
  }

  static testing_support::TempDir* dir_;
  static bool made_;
};

testing_support::TempDir* TlsServerTest::dir_ = nullptr;
bool TlsServerTest::made_ = false;

TEST_F(TlsServerTest, ServesHttpsAndNeverPlainHttp) {
  RunningServer server(*router_, Tls());
  std::string error;
  ASSERT_TRUE(server.WaitListening(&error)) << error;
  const std::string port = std::to_string(server.port());

  FetchOptions trust;
  // The server's own chain serves as the client's trust store, so the fetch checks the certificate
  // instead of skipping the check.
  trust.cacert = dir_->File("chain.pem");
  const auto got = Fetch("GET", "https://127.0.0.1:" + port + "/hello", {}, {}, trust);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello world");

  // without the certificate trusted, curl refuses it
  EXPECT_EQ(Fetch("GET", "https://127.0.0.1:" + port + "/hello").status, 0);
  // plain HTTP on the TLS port gets no answer
  EXPECT_EQ(Fetch("GET", "http://127.0.0.1:" + port + "/hello").status, 0);
}

TEST_F(TlsServerTest, UnloadableKeyPairIsAnErrorBeforeServing) {
  dir_->Write("garbage.pem", "not a pem file\n");
  // The wanted text names the half of the pair at fault. A chain given as key is readable PEM
  // without a private key in it, and the key of another pair loads but does not match the
  // certificate; both must be blamed on the key.
  const struct {
    std::string what;
    std::string chain;
    std::string key;
    std::string want;
  } cases[] = {
      {"missing chain", dir_->File("none.pem"), dir_->File("key.pem"), "certificate chain"},
      {"garbage chain", dir_->File("garbage.pem"), dir_->File("key.pem"), "certificate chain"},
      {"missing key", dir_->File("chain.pem"), dir_->File("none.pem"), "private key"},
      {"garbage key", dir_->File("chain.pem"), dir_->File("garbage.pem"), "private key"},
      {"chain given as key", dir_->File("chain.pem"), dir_->File("chain.pem"), "private key"},
      {"key of another pair", dir_->File("chain.pem"), dir_->File("other.pem"), "private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSettings settings = Tls();
    settings.chain_file = c.chain;
    settings.key_file = c.key;
    const helpers::Error err = ServeExpectingError(*router_, settings);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
  }
}

// The cipher a TLS client agrees on with the server at `port`, or "" when
// the handshake fails. `max_version` and `ciphers` (for TLS 1.2 and below)
// are what the client offers; the client itself takes anything.
std::string HandshakeCipher(int port, int max_version, const char* ciphers) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // This text differs from the "" of a refused handshake, so a client that could not be set up
  // cannot pass for a refusal.
  if (ctx == nullptr) return "<no client context>";
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max_version);
  SSL_CTX_set_cipher_list(ctx, ciphers);
  RawConnection conn(port);
  // Without a receive timeout, SSL_connect would block for good on a server that neither answers
  // nor closes.
  timeval timeout{5, 0};
  setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(ctx);
  std::string cipher;
  if (ssl != nullptr && SSL_set_fd(ssl, conn.fd()) == 1 && SSL_connect(ssl) == 1)
    cipher = SSL_get_cipher_name(ssl);
  // SSL_free accepts null, so a failed SSL_new needs no branch. The descriptor is not closed here:
  // SSL_set_fd leaves it with conn.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return cipher;
}

TEST_F(TlsServerTest, OffersOnlyModernProtocolsAndSuitesInItsOwnOrder) {
  RunningServer server(*router_, Tls());
  ASSERT_TRUE(server.WaitListening());
  // Security level 0 lifts the client library's own limits, so a refusal in those rows comes from
  // the server. In the server's choice row the client lists CHACHA20 first and AES128-GCM last,
  // yet AES128-GCM must win: the server's order counts, not the client's.
  const struct {
    std::string name;
    int max_version;
    const char* ciphers;
    std::string want;  // "" for a refused handshake
  } cases[] = {
      {"TLS 1.1", TLS1_1_VERSION, "ALL:@SECLEVEL=0", ""},
      {"TLS 1.2, static RSA key exchange", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA:@SECLEVEL=0", ""},
      {"TLS 1.2, CBC", TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:@SECLEVEL=0", ""},
      {"TLS 1.2, the server's choice", TLS1_2_VERSION,
       "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS 1.3", TLS1_3_VERSION, "DEFAULT", "TLS_AES_256_GCM_SHA384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HandshakeCipher(server.port(), c.max_version, c.ciphers), c.want);
  }
}

TEST_F(TlsServerTest, ASilentHandshakeIsDropped) {
  ServerSettings settings = Tls();
  // Only the deadlines are replaced; the certificate and key paths from Tls() stay.
  settings.deadlines = Hasty().deadlines;
  RunningServer server(*router_, settings);
  ASSERT_TRUE(server.WaitListening());
  RawConnection silent(server.port());
  ASSERT_TRUE(silent.ok());
  // The client connects but never starts the handshake, so the server has to end the connection by
  // its own deadline. The fetch afterwards shows that it still serves others.
  EXPECT_TRUE(silent.WaitClosed());
  FetchOptions trust;
  trust.cacert = dir_->File("chain.pem");
  EXPECT_EQ(
      Fetch("GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/hello", {}, {}, trust).status,
      200);
}

}  // namespace
}  // namespace http::server_testing
