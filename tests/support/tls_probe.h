// TlsProbe: one TLS handshake with a loopback server, for tests that look at
// what the handshake itself gave: the certificate's common name, the
// protocol agreed by ALPN, whether a session was resumed.
//
// The probe trusts any certificate (it looks, it does not judge). A
// session from an earlier probe may be offered for resumption. Never
// throws; a failed handshake has ok false. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct TlsProbeOptions {
  std::string server_name;             // SNI; empty: none
  std::vector<std::string> protocols;  // ALPN offers, in order; empty: none
  int max_version = 0;                 // e.g. TLS1_2_VERSION; 0: the library's newest
  // A session to resume (TlsProbeResult::session of an earlier probe).
  std::shared_ptr<void> session;
  // Bytes to send after the handshake; the answer is then read until the
  // server ends the connection.
  std::string request;
};

struct TlsProbeResult {
  bool ok = false;
  std::string common_name;  // of the server's certificate
  std::string protocol;     // agreed by ALPN, "" when none
  bool resumed = false;
  std::string der;                // the server's certificate, DER
  std::shared_ptr<void> session;  // for a later probe to resume
  std::string answer;             // what came back to `request`
  bool clean_close = false;       // the server ended it with close_notify
};

TlsProbeResult ProbeTls(int port, const TlsProbeOptions& options = {});

// Whether the first certificate of `chain_pem` names `name` and chains,
// through the others, to the certificate `root_pem` alone.
bool VerifyChain(const std::string& chain_pem, const std::string& root_pem, const std::string& name);

// The first certificate of `chain_pem` as DER ("" when there is none), to
// compare with TlsProbeResult::der.
std::string FirstCertificateDer(const std::string& chain_pem);

}  // namespace testing_support
