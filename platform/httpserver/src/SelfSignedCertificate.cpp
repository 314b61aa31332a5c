/*
 * Builds a P-256 key and an X.509 certificate signed with it through OpenSSL, and returns both as
 * PEM text. Each OpenSSL object sits in a unique_ptr with its own deleter, and failed steps throw
 * through check, so what those pointers hold is freed on the way out. The fields and extensions
 * have to be in place before the signature, which covers them.
 */
#include "platform/httpserver/SelfSignedCertificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace platform::httpserver {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test certificate: ") + what);
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The certificate is passed as both issuer and subject, since it signs itself. X509_add_ext adds a
// copy, so the local extension is still freed here.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

// The BIO's data has no terminating zero, so the length is needed, and the string copies it before
// the BIO is freed.
template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

SelfSignedCertificate SelfSignedCertificate::make() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  std::unique_ptr<X509, CertificateFree> certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  check(X509_set_version(c, X509_VERSION_3) == 1, "version");
  // A random serial: two certificates made in one run must differ, or a
  // client might take one for the other.
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear the serial is a positive number that needs no padding byte in DER; a
  // first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) != nullptr,
        "serial");
  BN_free(number);
  check(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(c), 86400) != nullptr, "validity");
  // Points into the certificate, so the entry added next changes its subject directly and the name
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(c);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                   0) == 1,
        "name");
  check(X509_set_issuer_name(c, name) == 1, "issuer");
  check(X509_set_pubkey(c, key.get()) == 1, "public key");
  addExtension(c, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(c, NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(c, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The hash is taken from the certificate's public key, so the key must be set before this.
  addExtension(c, NID_subject_key_identifier, "hash");
  // Returns the signature's size on success, hence the test for more than zero and not for 1.
  check(X509_sign(c, key.get(), EVP_sha256()) > 0, "signature");

  SelfSignedCertificate made;
  made.certificatePEM = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, c); });
  made.privateKeyPEM = pem([&](BIO* bio) {
    // No cipher and no passphrase: the key is written unencrypted.
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return made;
}

void SelfSignedCertificate::writeCertificate(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << certificatePEM;
  // Closing flushes the buffer, so the check after it also catches a late write error, as well as
  // a failed open.
  out.close();
  if (!out) fail("cannot write the certificate file");
}

}  // namespace platform::httpserver
