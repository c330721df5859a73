/*
 * Tests the keys, requests and certificates of the ACME client by reading them back with OpenSSL.
 * The account key's signature is checked against the key in its file, a request is parsed down to
 * its DNS names, and the challenge certificate is searched for its extension. Two helpers support
 * this: decodeBase64Url undoes the encoding of JSON fields, and requestedNames turns a request
 * into a plain list that can be compared. Tests that need files make their own temporary
 * directory.
 */
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acme/account_key.h"
#include "acme/certificate_request.h"
#include "support/key_pair.h"
#include "support/temp_dir.h"

namespace acme {
namespace {

// Turns the URL alphabet back into the ordinary one and restores the padding that EVP_DecodeBlock
// requires. Input that does not decode gives a marker text, which makes the caller's comparison
// fail.
std::string decodeBase64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::size_t padding = 0;
  while (text.size() % 4 != 0) {
    text += '=';
    ++padding;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "<not base64url>";
  // EVP_DecodeBlock counts padding as decoded zero bytes. "Zg" becomes "Zg==", which decodes to 3
  // bytes; taking off the 2 padding signs leaves the single byte "f".
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Gives the permission bits alone, or 0 when stat fails, so a missing file cannot pass for mode
// 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The inputs cover lengths with remainders 0, 1 and 2 modulo 3. The bytes fb ff split into the
// 6-bit values 62, 63 and 60, which reach both characters that differ from plain base64.
TEST(AcmeCryptoTest, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Url(c.in), c.out) << c.in;
}

// Loading the same path twice must give the same key, so the second call has to read the file and
// not replace it. The signature is then checked with OpenSSL alone, independently of AccountKey.
TEST(AcmeCryptoTest, TheAccountKeyIsMadeOnceKeptPrivateAndSignsVerifiably) {
  testing_support::TempDir dir;
  const std::string path = dir.File("account.pem");
  auto made = AccountKey::LoadOrCreate(path);
  ASSERT_TRUE(made.ok()) << made.err.message();
  EXPECT_EQ(modeOf(path), 0600);
  auto again = AccountKey::LoadOrCreate(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value->Jwk(), made.value->Jwk());
  EXPECT_EQ(again.value->Thumbprint(), made.value->Thumbprint());

  const nlohmann::json jwk = nlohmann::json::parse(made.value->Jwk());
  EXPECT_EQ(jwk["kty"], "EC");
  EXPECT_EQ(jwk["crv"], "P-256");
  // A P-256 coordinate takes 32 bytes even when its leading bytes are zero.
  EXPECT_EQ(decodeBase64Url(jwk["x"]).size(), 32u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The thumbprint must be the hash of exactly the text that Jwk() returns, so a change in its
  // member order or spacing changes the thumbprint too.
  SHA256(reinterpret_cast<const unsigned char*>(made.value->Jwk().data()), made.value->Jwk().size(), digest);
  EXPECT_EQ(made.value->Thumbprint(), Base64Url(std::string(reinterpret_cast<char*>(digest), sizeof digest)));

  auto jws = made.value->Sign(R"({"alg":"ES256"})", R"({"hello":1})");
  ASSERT_TRUE(jws.ok());
  const nlohmann::json doc = nlohmann::json::parse(jws.value);
  EXPECT_EQ(decodeBase64Url(doc["payload"]), R"({"hello":1})");
  const std::string raw = decodeBase64Url(doc["signature"]);
  // The signature is r and s side by side, 32 bytes each. This stops the test early because the
  // code below reads all 64 bytes.
  ASSERT_EQ(raw.size(), 64u);
  // Verify r||s with the public key read back from the file.
  const std::string pem = dir.Read("account.pem");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them and they must
  // not be freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is why OPENSSL_free follows. The
  // conversion is needed because EVP_DigestVerify expects an ECDSA signature in DER form.
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  // The signature covers the two base64url texts joined by a dot, not their decoded contents.
  const std::string input = doc["protected"].get<std::string>() + "." + doc["payload"].get<std::string>();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_length),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()),
            1);
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
}

// One file cannot be parsed at all and the other holds a valid key of the wrong type. Neither may
// be overwritten with a new key, hence the comparison of the content afterwards.
TEST(AcmeCryptoTest, AFileThatHoldsNoP256KeyIsRefusedAndLeftAlone) {
  testing_support::TempDir dir;
  const struct {
    std::string what;
    std::string content;
  } cases[] = {
      {"garbage", "not a key\n"},
      {"an RSA key", testing_support::LocalhostKeyPair().key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("account.pem", c.content);
    EXPECT_FALSE(AccountKey::LoadOrCreate(dir.File("account.pem")).ok());
    EXPECT_EQ(dir.Read("account.pem"), c.content);
  }
}

// The DNS names of a request's subjectAltName extension.
std::vector<std::string> requestedNames(const std::string& der) {
  // d2i_X509_REQ moves the pointer it is given, so it works on this local one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  std::vector<std::string> names;
  if (req == nullptr) return {"<unreadable>"};
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(req);
  // The stack is null when the request has no extensions; the count is then -1 and the loop does
  // not run.
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(extensions, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_subject_alt_name) {
      names.push_back("<other extension>");
      continue;
    }
    auto* general = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
    for (int k = 0; k < sk_GENERAL_NAME_num(general); ++k) {
      int type = 0;
      // The string still belongs to `general`, so its bytes are copied into `names` before
      // GENERAL_NAMES_free.
      auto* value =
          static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(general, k), &type));
      names.push_back(type == GEN_DNS
                          ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                        static_cast<std::size_t>(ASN1_STRING_length(value)))
                          : "<not a DNS name>");
    }
    GENERAL_NAMES_free(general);
  }
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  EVP_PKEY* key = X509_REQ_get0_pubkey(req);
  // A request is signed with its own key. The key is borrowed from `req` and is not freed here.
  if (X509_REQ_verify(req, key) != 1) names.push_back("<bad signature>");
  X509_REQ_free(req);
  return names;
}

// Since requestedNames adds a marker for other extensions, other name types and a bad signature,
// plain equality rules all of these out and also fixes the order of the names.
TEST(AcmeCryptoTest, TheRequestCarriesOnlyTheSiteNames) {
  auto key = NewPrivateKey();
  ASSERT_TRUE(key.ok());
  const std::vector<std::vector<std::string>> cases = {{"example.org"}, {"example.org", "www.example.org"}};
  for (const auto& names : cases) {
    auto csr = MakeCsr(names, key.value);
    ASSERT_TRUE(csr.ok()) << csr.err.message();
    EXPECT_EQ(requestedNames(csr.value), names);
  }
  // An empty list of names and a key that is not PEM must both come back as errors.
  EXPECT_FALSE(MakeCsr({}, key.value).ok());
  EXPECT_FALSE(MakeCsr({"example.org"}, "not a key").ok());
}

TEST(AcmeCryptoTest, TheChallengeCertificateHoldsTheDigestInACriticalExtension) {
  const std::string key_authorization = "token.thumbprint";
  auto pair = ChallengeCertificate("example.org", key_authorization);
  ASSERT_TRUE(pair.ok()) << pair.err.message();
  BIO* bio = BIO_new_mem_buf(pair.value.chain.data(), static_cast<int>(pair.value.chain.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "example.org", 0, 0, nullptr), 1);
  // A mismatch gives 0 and an error a negative number, so the test asks for anything but 1.
  EXPECT_NE(X509_check_host(cert, "other.org", 0, 0, nullptr), 1);
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1);
  // The -1 starts the search at the first extension. Index 0 is a valid hit, and a negative result
  // means that the extension is absent.
  const int at = X509_get_ext_by_OBJ(cert, oid, -1);
  ASN1_OBJECT_free(oid);
  ASSERT_GE(at, 0);
  X509_EXTENSION* ext = X509_get_ext(cert, at);
  EXPECT_EQ(X509_EXTENSION_get_critical(ext), 1);
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_authorization.data()), key_authorization.size(), digest);
  // DER: OCTET STRING (0x04), length 32, the digest.
  std::string expected = "\x04\x20";
  // The expected value is 34 bytes long: tag, length and the 32 bytes of the digest.
  expected.append(reinterpret_cast<const char*>(digest), sizeof digest);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<std::size_t>(ASN1_STRING_length(value))),
            expected);
  X509_free(cert);

  // Comparing the message with an empty text makes a failure print its reason. The next checks
  // change one input at a time: first the name, then the key.
  EXPECT_EQ(CheckIssued(pair.value.chain, pair.value.key, {"example.org"}).message(), "");
  EXPECT_FALSE(CheckIssued(pair.value.chain, pair.value.key, {"other.org"}).ok());
  auto other = NewPrivateKey();
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(CheckIssued(pair.value.chain, other.value, {"example.org"}).ok());
  auto validity = ValidityOf(pair.value.chain);
  ASSERT_TRUE(validity.ok());
  EXPECT_LT(validity.value.not_before, validity.value.not_after);
}

}  // namespace
}  // namespace acme
