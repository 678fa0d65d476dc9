/*
 * Builds a self-signed CA and a server certificate signed by it, then writes them and the server's
 * key as PEM files. Each certificate goes through the same order: make_cert fills in the basics,
 * the caller sets the issuer and extensions, and signing comes last because the signature covers
 * all of that. An OpenSSL failure ends in fail_with, whose exception lets the unique_ptr owners
 * free what was made so far.
 */
#include "tests/support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace qelmar::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct ExtDeleter {
  void operator()(X509_EXTENSION* ext) const noexcept { X509_EXTENSION_free(ext); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Reports the oldest entry of OpenSSL's per-thread error queue and drops the rest, so that stale
// errors do not show up in later calls.
[[noreturn]] void fail_with(const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("test certificates: " + what + (code != 0 ? ": " : "") + text);
}

// Fits only functions that return 1 for success. X509_sign returns the signature's length, so its
// callers test for <= 0 instead.
void check(int ok, const std::string& what) {
  if (ok != 1) fail_with(what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail_with("key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL where to look for values that are computed: "hash" uses the key of
  // `cert`, "keyid:always" the key identifier of `issuer`.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtDeleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) fail_with(std::string("extension ") + value);
  // X509_add_ext stores a copy, so `ext` still owns and frees its own; -1 appends.
  check(X509_add_ext(cert, ext.get(), -1), "adding an extension");
}

// An unsigned certificate for `key` with subject CN `common_name`, valid from an hour ago for
// thirty days.
Cert make_cert(EVP_PKEY* key, const char* common_name) {
  // Shared by the whole process, so certificates made in one run differ in serial: the first CA
  // gets 1 and its server 2.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  if (!cert) fail_with("X509_new");
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2), "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++), "serial");
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600)) {
    fail_with("validity");
  }
  check(X509_set_pubkey(cert.get(), key), "public key");
  // This pointer belongs to the certificate: entries added through it change the subject directly,
  // and it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Qelmar tests"), -1, -1, 0),
      "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
        "subject");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "w"));
  if (!bio) fail_with("opening " + path.string());
  if (cert != nullptr) check(PEM_write_bio_X509(bio.get(), cert), "writing " + path.string());
  if (key != nullptr) {
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "writing " + path.string());
  }
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Qelmar Test CA");
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())), "issuer");
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before the server's authority key identifier is made, which copies it.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) <= 0) fail_with("signing the CA");

  Key server_key = make_key();
  Cert server = make_cert(server_key.get(), "127.0.0.1");
  // Must equal the CA's subject, by which a verifier finds the issuing certificate.
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())), "issuer");
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) <= 0) fail_with("signing the server");

  // The CA's key is not written and is freed on return, so no further certificate can be signed by
  // this CA.
  TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  write_pem(files.ca_cert, ca.get(), nullptr);
  write_pem(files.server_cert, server.get(), nullptr);
  write_pem(files.server_key, nullptr, server_key.get());
  return files;
}

}  // namespace qelmar::test
