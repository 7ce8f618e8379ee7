#pragma once
// Certificates for loopback TLS servers in tests, made in memory with
// OpenSSL: a root authority, authorities it certifies, and server
// certificates for the names given, shaped like those of real servers
// (P-256 keys, SHA-256 signatures, key identifiers, key usage, an
// extendedKeyUsage of serverAuth for servers).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vesk::testing {

struct TestCert {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;

  std::string pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
  }
};

namespace detail {

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Testzertifikat: ") + what);
}

inline void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, value.c_str());
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for subject `cn`, signed by `issuer` (itself when null).
// `sans` is an OpenSSL subjectAltName list ("DNS:localhost,IP:127.0.0.1");
// valid from `fromSec` to `toSec` seconds relative to now.
inline TestCert makeCert(const std::string& cn, const TestCert* issuer, bool ca, const std::string& sans,
                         long fromSec, long toSec) {
  static long serial = 1;
  TestCert out;
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(out.key != nullptr, "Schlüssel");
  out.cert.reset(X509_new(), X509_free);
  X509* c = out.cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), fromSec);
  X509_gmtime_adj(X509_getm_notAfter(c), toSec);
  X509_set_pubkey(c, out.key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("VESK Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509* signer = issuer ? issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  addExt(c, signer, NID_subject_key_identifier, "hash");
  addExt(c, signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    addExt(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c, signer, NID_key_usage, "critical,digitalSignature");
    addExt(c, signer, NID_ext_key_usage, "serverAuth");
  }
  if (!sans.empty()) addExt(c, signer, NID_subject_alt_name, sans);
  check(X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()) > 0, "Signatur");
  return out;
}

}  // namespace detail

constexpr long kDay = 24 * 3600;

// A root authority (self-signed).
inline TestCert makeRootCA(const std::string& cn) { return detail::makeCert(cn, nullptr, true, "", -kDay, kDay); }
// An authority certified by `issuer`.
inline TestCert makeSubCA(const std::string& cn, const TestCert& issuer) {
  return detail::makeCert(cn, &issuer, true, "", -kDay, kDay);
}
// A server certificate for `sans`, valid from `fromSec` to `toSec` seconds
// from now (by default from a day ago to a day ahead).
inline TestCert makeServerCert(const std::string& sans, const TestCert& issuer, long fromSec = -kDay,
                               long toSec = kDay) {
  return detail::makeCert("VESK Testserver", &issuer, false, sans, fromSec, toSec);
}

}  // namespace vesk::testing
