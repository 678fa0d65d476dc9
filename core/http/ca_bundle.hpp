#pragma once
// The system's CA bundle, parsed once per process and shared by every connection, private to the
// HTTP module. libcurl would otherwise read and parse the whole bundle (about 140 certificates)
// for each new connection, some 20 ms of processor time each with OpenSSL 3, while the window
// starts and asks for its catalogs on several connections at once.

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qelmar::http_detail {

struct X509Deleter {
  void operator()(X509* cert) const noexcept;
};
struct X509CrlDeleter {
  void operator()(X509_CRL* crl) const noexcept;
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept;
};

using CertificateList = std::vector<std::unique_ptr<X509, X509Deleter>>;

// The certificates and revocation lists of one PEM bundle.
struct CaBundle {
  CertificateList certificates;
  std::vector<std::unique_ptr<X509_CRL, X509CrlDeleter>> crls;
};

// The bundle libcurl reads by default (its built-in CA file), empty when it has none.
const std::string& default_ca_bundle_path();

// The parsed bundle at `path`, shared with every caller until the file's size or modification
// time changes, then read again. Null when the file cannot be read or holds no certificate: the
// caller then leaves the file to libcurl, which reports the failure in its own words. Concurrent
// first callers wait for one reading instead of each making its own.
std::shared_ptr<const CaBundle> shared_ca_bundle(const std::filesystem::path& path);

// Adds the bundle's certificates and revocation lists to `store`, as reading the file into it
// would. An entry already in the store is left as it is.
void add_to_store(const CaBundle& bundle, X509_STORE* store);

}  // namespace qelmar::http_detail
