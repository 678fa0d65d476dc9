/*
 * Loads CA certificates and revocation lists from a PEM file and keeps the parsed result for
 * reuse. shared_ca_bundle compares the file's size and modification time with its cache and calls
 * read_bundle when they differ or the path is new; add_to_store puts the entries into an OpenSSL
 * store. Callers share one read-only bundle, which stays alive through their pointers after the
 * cache replaces it.
 */
#include "core/http/ca_bundle.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

namespace qelmar::http_detail {
namespace {

struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * infos) const noexcept {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

// What tells a changed file apart without reading it.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const FileStamp&) const = default;
};

struct CachedBundle {
  FileStamp stamp;
  std::shared_ptr<const CaBundle> bundle;
};

std::shared_ptr<const CaBundle> read_bundle(const std::filesystem::path& path) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    // OpenSSL's error queue belongs to the thread and outlives the call; a leftover entry could be
    // taken for the failure of a later one.
    ERR_clear_error();
    return nullptr;
  }
  // The same reader as OpenSSL's X509_load_cert_crl_file, which libcurl uses for its CA file.
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!infos) return nullptr;
  auto bundle = std::make_shared<CaBundle>();
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 != nullptr) {
      bundle->certificates.emplace_back(info->x509);
      info->x509 = nullptr;  // now owned by the bundle
    }
    if (info->crl != nullptr) {
      bundle->crls.emplace_back(info->crl);
      // Cleared like the certificate above, or InfoStackDeleter would free the list a second time.
      info->crl = nullptr;
    }
  }
  // A file holding nothing but revocation lists counts as a failure too.
  if (bundle->certificates.empty()) return nullptr;
  return bundle;
}

}  // namespace

void X509Deleter::operator()(X509* cert) const noexcept { X509_free(cert); }
void X509CrlDeleter::operator()(X509_CRL* crl) const noexcept { X509_CRL_free(crl); }
void BioDeleter::operator()(BIO* bio) const noexcept { BIO_free(bio); }

const std::string& default_ca_bundle_path() {
  static const std::string path = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->cainfo != nullptr ? std::string(info->cainfo) : std::string();
  }();
  return path;
}

std::shared_ptr<const CaBundle> shared_ca_bundle(const std::filesystem::path& path) {
  static std::mutex lock;
  static std::map<std::filesystem::path, CachedBundle> cache;

  std::error_code error;
  FileStamp stamp;
  // The stamp is taken before reading: if the file changes in between, the cached stamp is the
  // older one and the next call reads again.
  stamp.size = std::filesystem::file_size(path, error);
  if (error) return nullptr;
  stamp.modified = std::filesystem::last_write_time(path, error);
  if (error) return nullptr;

  // Held during the read as well, so threads asking for the same new file parse it once.
  const std::lock_guard guard(lock);
  auto found = cache.find(path);
  if (found != cache.end() && found->second.stamp == stamp) return found->second.bundle;
  auto bundle = read_bundle(path);
  if (!bundle) {
    // Drops the outdated bundle, so the next call tries the file again.
    cache.erase(path);
    return nullptr;
  }
  cache[path] = CachedBundle{stamp, bundle};
  return bundle;
}

// The store takes its own reference to each entry, so one bundle can serve several stores and be
// released before them.
void add_to_store(const CaBundle& bundle, X509_STORE* store) {
  // An entry already in the store is reported as an error; it is trusted all the same.
  for (const auto& cert : bundle.certificates) X509_STORE_add_cert(store, cert.get());
  for (const auto& crl : bundle.crls) X509_STORE_add_crl(store, crl.get());
  ERR_clear_error();
}

}  // namespace qelmar::http_detail
