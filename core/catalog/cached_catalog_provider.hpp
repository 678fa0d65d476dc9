#pragma once
// A catalog source wrapped with a cache file: a catalog fetched less than max_age ago is read
// from the file without a request, and every fetch rewrites the file.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/catalog/catalog_provider.hpp"
#include "core/catalog/document_trust.hpp"

namespace qelmar {

class CachedCatalogProvider : public CatalogProvider {
 public:
  CachedCatalogProvider(std::unique_ptr<CatalogProvider> inner, std::filesystem::path cache_path,
                        std::chrono::seconds max_age);

  // Keeps signed documents: the cache file then holds the document's bytes as fetched, its
  // signature file lies beside it (cache_path + ".minisig"), and every read checks both again
  // (a cache that fails is not used: load() fetches instead, read_cache() fails).
  void require_signature(DocumentTrust trust) { trust_ = std::move(trust); }

  // The cache when it is fresh (age <= max_age) and a regular file, otherwise load_fresh().
  // A fresh cache that cannot be read, parsed or validated fails without a request; a failed
  // fetch never falls back to a stale cache (call read_cache() for that).
  Result<Catalog> load() override;

  // Fetches through the inner provider and rewrites the cache file. A failed fetch leaves the
  // cache untouched; failing to write it (Io, Json) fails the call. A signed document's version
  // is recorded only once its cache files and their names are on the disk.
  Result<Catalog> load_fresh();

  // The cache file alone, whatever its age: nothing when it is not an existing regular file;
  // otherwise its catalog, or Io, Json or the broken rule's error.
  Result<std::optional<Catalog>> read_cache() const;

  const std::filesystem::path& cache_path() const noexcept { return cache_path_; }
  std::chrono::seconds max_age() const noexcept { return max_age_; }

 private:
  Result<Catalog> fetch_into_cache();

  std::unique_ptr<CatalogProvider> inner_;
  std::filesystem::path cache_path_;
  std::chrono::seconds max_age_;
  std::optional<DocumentTrust> trust_;
};

// The cache's signature file: cache_path + ".minisig".
std::filesystem::path cache_signature_path(const std::filesystem::path& cache_path);

// The cache file's ".part" sibling, written before it replaces the cache.
std::filesystem::path partial_cache_path(const std::filesystem::path& cache_path);

}  // namespace qelmar
