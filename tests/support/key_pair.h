// A self-signed certificate for "localhost" and 127.0.0.1 with its private
// key, for HTTPS tests.
//
// Made once per test program by the openssl tool (found on PATH) and then
// handed out as PEM texts; a test writes them wherever its server looks.
// Throws std::runtime_error when openssl fails. Thread-safe.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace testing_support {

struct KeyPair {
  std::string chain;  // the certificate, PEM
  std::string key;    // its private key, PEM
};

const KeyPair& LocalhostKeyPair();

// A fresh P-256 self-signed pair for "localhost" and 127.0.0.1 whose
// subject's common name is `common_name`, so that a test can tell the
// pairs it serves apart. Made anew at each call (about 20 ms).
KeyPair NamedKeyPair(const std::string& common_name);

// Writes the pair into `dir` as the files `chain_name` and `key_name`.
void WriteLocalhostKeyPair(const TempDir& dir, const std::string& chain_name, const std::string& key_name);

}  // namespace testing_support
