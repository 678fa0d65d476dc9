#pragma once
// A catalog read from a local file.

#include <filesystem>

#include "core/catalog/catalog_provider.hpp"

namespace qelmar {

class FileCatalogProvider : public CatalogProvider {
 public:
  explicit FileCatalogProvider(std::filesystem::path path) : path_(std::move(path)) {}

  // A missing or unreadable file, or one that is not UTF-8, is Io; content that is not a
  // catalog document is Json; a catalog that breaks a rule fails with that rule's error.
  Result<Catalog> load() override;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole of a catalog file, parsed and validated (Io, Json or the rule's error).
Result<Catalog> read_catalog_file(const std::filesystem::path& path);

}  // namespace qelmar
