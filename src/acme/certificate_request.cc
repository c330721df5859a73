/*
 * Makes and checks the X.509 objects needed to obtain a certificate: private keys, signing
 * requests, self-signed challenge certificates, and the chain that comes back. Keys and
 * certificates cross the interface as PEM text, while a signing request leaves as DER.
 * NewPrivateKey's text is suited to MakeCsr, and CheckIssued later needs that same key to confirm
 * that the issued certificate belongs to it. Errors are returned through one helper that also
 * empties OpenSSL's error queue for the thread.
 */
#include "acme/certificate_request.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace acme {

namespace {

// RFC 8737: id-pe-acmeIdentifier.
constexpr const char* kAcmeIdentifierOid = "1.3.6.1.5.5.7.1.31";

// The free function is a template argument, so the deleter holds no state. Extensions needs a
// lambda because its elements must be freed along with the stack.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Request = std::unique_ptr<X509_REQ, Freer<X509_REQ, X509_REQ_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Extensions = std::unique_ptr<STACK_OF(X509_EXTENSION),
                                   Freer<STACK_OF(X509_EXTENSION), [](STACK_OF(X509_EXTENSION) * s) {
                                     sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
                                   }>>;

helpers::Error failure(const std::string& what) {
  ERR_clear_error();
  return helpers::Error::Msg("acme: " + what);
}

// Gives an empty string on failure. The bytes belong to the BIO, so they are copied out before it
// is freed.
std::string certPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr && PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return out;
}

// Null means that no key could be read. The BIO reads straight from `pem` without copying it, so
// the text must outlive the BIO.
Key readKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Key key(bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  return key;
}

// Reads only the first certificate in the text. Given a chain, ValidityOf and CheckIssued
// therefore look at its leading certificate and ignore the rest.
Cert readCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(bio == nullptr ? nullptr : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  return cert;
}

// Ownership moves inward at each step: the string to its GENERAL_NAME, and that to the stack.
// Freeing the returned stack frees them all, so nothing is freed here.
Names dnsNames(const std::vector<std::string>& names) {
  Names out(sk_GENERAL_NAME_new_null());
  for (const std::string& name : names) {
    GENERAL_NAME* general = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
    GENERAL_NAME_set0_value(general, GEN_DNS, text);
    sk_GENERAL_NAME_push(out.get(), general);
  }
  return out;
}

// Seconds since the Unix epoch, or 0 if the time is absent or can't be parsed. timegm reads the
// fields as UTC, where mktime would shift them by the local time zone.
std::int64_t seconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

// No cipher or passphrase is given, so the key is written unencrypted and the caller must protect
// the text. An empty string signals failure, which NewPrivateKey and AccountKey::LoadOrCreate test
// for.
std::string PrivateKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return out;
}

helpers::Result<std::string> NewPrivateKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return failure("can't make a private key");
  std::string pem = PrivateKeyPem(key.get());
  if (pem.empty()) return failure("can't write a private key");
  return pem;
}

// The first name becomes the common name, which is why an empty list is refused. All names, the
// first included, go into the subject alternative name extension.
helpers::Result<std::string> MakeCsr(const std::vector<std::string>& names, const std::string& key_pem) {
  if (names.empty()) return failure("a certificate request needs a name");
  Key key = readKey(key_pem);
  if (!key) return failure("the certificate key can't be read");
  Request req(X509_REQ_new());
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(names[0].c_str()), -1, -1, 0);
  Extensions extensions(sk_X509_EXTENSION_new_null());
  Names alt = dnsNames(names);
  // The extension holds its own encoding of the names, so `alt` keeps its stack and `extensions`
  // owns the new element.
  sk_X509_EXTENSION_push(extensions.get(), X509V3_EXT_i2d(NID_subject_alt_name, 0, alt.get()));
  // Version 0 is how X.509 encodes version 1 of a request. Signing comes last because the
  // signature covers the subject, extensions and public key. It returns the signature's length,
  // hence the test for <= 0.
  if (X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_add_extensions(req.get(), extensions.get()) != 1 ||
      X509_REQ_set_pubkey(req.get(), key.get()) != 1 ||
      X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) {
    return failure("can't make the certificate request");
  }
  // Starting from null makes OpenSSL allocate the buffer, which must go back through OPENSSL_free.
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req.get(), &der);
  if (n <= 0) return failure("can't encode the certificate request");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

// The certificate is self-signed with a new key made for it alone. What proves control of the name
// is the digest of `key_authorization` in the identifier extension.
helpers::Result<PemPair> ChallengeCertificate(const std::string& name, const std::string& key_authorization) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) return failure("can't make a challenge certificate");
  // The value 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
  // Valid from an hour ago, so a checker whose clock runs slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509_set_pubkey(cert.get(), key.get());
  Names alt = dnsNames({name});
  X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, alt.get(), 0, X509V3_ADD_DEFAULT);

  // The extension's value is an OCTET STRING holding the digest, itself
  // wrapped in the extension's own OCTET STRING.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_authorization.data()), key_authorization.size(), digest);
  ASN1_OCTET_STRING* inner = ASN1_OCTET_STRING_new();
  // The 32-byte digest encodes to 34 bytes, 0x04 0x20 and then the digest. Those 34 bytes become
  // the extension's value.
  ASN1_OCTET_STRING_set(inner, digest, sizeof digest);
  unsigned char* inner_der = nullptr;
  const int inner_length = i2d_ASN1_OCTET_STRING(inner, &inner_der);
  ASN1_OCTET_STRING_free(inner);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, inner_der, inner_length);
  OPENSSL_free(inner_der);
  ASN1_OBJECT* oid = OBJ_txt2obj(kAcmeIdentifierOid, 1);
  // The 1 marks the extension critical, as RFC 8737 requires. OpenSSL copies the object identifier
  // and the value, so both are freed right after.
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(value);
  // X509_add_ext adds a copy at the end, so the original is freed whether or not this succeeds.
  const bool added = extension != nullptr && X509_add_ext(cert.get(), extension, -1) == 1;
  X509_EXTENSION_free(extension);
  if (!added || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return failure("can't sign a challenge certificate");
  }
  return PemPair{certPem(cert.get()), PrivateKeyPem(key.get())};
}

helpers::Result<Validity> ValidityOf(const std::string& chain_pem) {
  Cert cert = readCert(chain_pem);
  if (!cert) return failure("no certificate to read");
  return Validity{seconds(X509_get0_notBefore(cert.get())), seconds(X509_get0_notAfter(cert.get()))};
}

// An empty error means that the leading certificate matches our private key and covers every name
// asked for.
helpers::Error CheckIssued(const std::string& chain_pem, const std::string& key_pem,
                           const std::vector<std::string>& names) {
  Cert cert = readCert(chain_pem);
  if (!cert) return failure("the certificate authority sent no certificate");
  Key key = readKey(key_pem);
  if (!key || X509_check_private_key(cert.get(), key.get()) != 1) {
    return failure("the issued certificate is not for our key");
  }
  for (const std::string& name : names) {
    if (X509_check_host(cert.get(), name.data(), name.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr) != 1) {
      return failure("the issued certificate does not name " + name);
    }
  }
  // Checks that pass may still leave entries in the queue, so success clears it too.
  ERR_clear_error();
  return {};
}

}  // namespace acme
