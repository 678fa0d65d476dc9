#pragma once
// The common interface of every catalog source.

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"

namespace qelmar {

class CatalogProvider {
 public:
  virtual ~CatalogProvider() = default;
  // A catalog that has passed validation, or the first failure.
  virtual Result<Catalog> load() = 0;
};

}  // namespace qelmar
