#include "core/catalog/cached_catalog_provider.hpp"

#include <system_error>

#include "core/catalog/document_limit.hpp"
#include "core/catalog/file_catalog_provider.hpp"
#include "core/catalog/text_file.hpp"
#include "core/error/error.hpp"
#include "core/model/catalog_json.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {
namespace fs = std::filesystem;

namespace {

using Age = std::chrono::system_clock::duration;

// Now minus the file's modification time. An unreadable time counts from 1970 and a time in
// the future counts as the longest age, so that both make the cache stale.
Age cache_age(const fs::path& path) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return now.time_since_epoch();
  const auto modified_sys =
      std::chrono::time_point_cast<Age>(std::chrono::file_clock::to_sys(modified));
  if (modified_sys > now) return Age::max();
  return now - modified_sys;
}

}  // namespace

fs::path partial_cache_path(const fs::path& cache_path) {
  fs::path part = cache_path;
  part += ".part";
  return part;
}

fs::path cache_signature_path(const fs::path& cache_path) {
  fs::path signature = cache_path;
  signature += ".minisig";
  return signature;
}

namespace {

// Writes `bytes` beside `path` and renames it into place: a crash leaves the old file or the new.
Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path part = partial_cache_path(path);
  QELMAR_CHECK(write_whole_file(part, bytes));
  // A folder at the path refuses the rename (Io).
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

}  // namespace

CachedCatalogProvider::CachedCatalogProvider(std::unique_ptr<CatalogProvider> inner,
                                             fs::path cache_path, std::chrono::seconds max_age)
    : inner_(std::move(inner)), cache_path_(std::move(cache_path)), max_age_(max_age) {}

Result<Catalog> CachedCatalogProvider::load() {
  std::error_code ec;
  (void)fs::status(cache_path_, ec);
  if (ec == std::errc::no_such_file_or_directory) return load_fresh();
  if (ec) return fail(CoreError::io(ec));

  if (cache_age(cache_path_) > max_age_) return load_fresh();

  auto cached = read_cache();
  // A signed cache that no longer passes its checks is fetched again.
  if (!cached && trust_ && cached.error().kind() == ErrorKind::VerificationFailed) {
    return load_fresh();
  }
  QELMAR_CHECK(cached);
  if (!*cached) return load_fresh();
  return std::move(**cached);
}

Result<Catalog> CachedCatalogProvider::load_fresh() {
  // A signed document's version is recorded (the rollback ratchet) only once the cache holds
  // the document on the disk: a power cut in between then leaves a cache newer than the record,
  // which reads, never one older, which would be refused as a rollback. A caller that defers
  // the records itself keeps doing so.
  CatalogVerifier* recorder = nullptr;
  if (trust_ && trust_->verifier && !trust_->verifier->deferring()) {
    recorder = trust_->verifier.get();
    recorder->defer_raises();
  }
  auto stored = fetch_into_cache();
  if (recorder != nullptr) {
    if (!stored) {
      recorder->drop_deferred();
      return stored;
    }
    QELMAR_CHECK(recorder->raise_deferred());
  }
  return stored;
}

Result<Catalog> CachedCatalogProvider::fetch_into_cache() {
  auto document = inner_->load_document();
  QELMAR_CHECK(document);
  if (trust_ && !document->signature) {
    return fail(CoreError::verification_failed(trust_->role + ": the source gave no signature"));
  }

  std::error_code ec;
  if (const fs::path parent = cache_path_.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  if (document->signature) {
    // The signature covers the bytes as fetched, so they are kept as they are. The signature
    // goes first: a crash between the two renames leaves a pair that fails its check and is
    // fetched again, never an unchecked document.
    QELMAR_CHECK(replace_file(cache_signature_path(cache_path_), *document->signature));
    QELMAR_CHECK(replace_file(cache_path_, document->bytes));
    // The files' data is on the disk (write_whole_file); the folder holds their new names.
    const fs::path folder = cache_path_.parent_path();
    QELMAR_CHECK(RealFileSystem().flush_folder(folder.empty() ? fs::path(".") : folder));
    return std::move(document->catalog);
  }
  auto text = to_json_text(document->catalog, JsonStyle::Pretty);
  QELMAR_CHECK(text);
  // One rename replaces the old cache, so a crash at any point leaves either the old or the
  // new cache in place, never none.
  QELMAR_CHECK(replace_file(cache_path_, *text));
  return std::move(document->catalog);
}

Result<std::optional<Catalog>> CachedCatalogProvider::read_cache() const {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(cache_path_, ec))) return std::optional<Catalog>();
  if (trust_) {
    MinisignHasher hasher;
    auto bytes = read_utf8_file(cache_path_, kMaxDocumentBytes, hasher);
    QELMAR_CHECK(bytes);
    auto signature = read_utf8_file(cache_signature_path(cache_path_), kMaxSignatureBytes);
    if (!signature) {
      return fail(trust_->verifier->refuse_unsigned(
          trust_->role,
          "cached copy without a readable signature: " + signature.error().to_string()));
    }
    QELMAR_LET(prehash, hasher.finish());
    QELMAR_CHECK(trust_->verifier->verify_prehashed(trust_->role, prehash, *signature));
    auto catalog = catalog_from_json_text(*bytes);
    QELMAR_CHECK(catalog);
    QELMAR_CHECK(catalog->validate());
    return std::optional<Catalog>(std::move(*catalog));
  }
  auto catalog = read_catalog_file(cache_path_);
  QELMAR_CHECK(catalog);
  return std::optional<Catalog>(std::move(*catalog));
}

}  // namespace qelmar
