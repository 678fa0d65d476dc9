#pragma once
// The common interface of every catalog source.

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"

namespace qelmar {

// A loaded catalog with the bytes it was read from when they are signed.
struct CatalogDocument {
  Catalog catalog;
  std::string bytes;                     // empty unless signature is set
  std::optional<std::string> signature;  // the text of the verified signature file
};

class CatalogProvider {
 public:
  virtual ~CatalogProvider() = default;
  // A catalog that has passed validation, or the first failure.
  virtual Result<Catalog> load() = 0;
  // The same with the signed bytes, for a cache that keeps them; a source that reads unsigned
  // documents answers the catalog alone.
  virtual Result<CatalogDocument> load_document() {
    auto catalog = load();
    QELMAR_CHECK(catalog);
    return CatalogDocument{std::move(*catalog), {}, std::nullopt};
  }
};

}  // namespace qelmar
