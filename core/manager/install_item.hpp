#pragma once
// Whether a catalog item can be installed as the catalog gives it, and the package an install of
// it downloads. Every front end asks this before it starts an install or fetches a package ahead.

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"

namespace qelmar {

// Why an item is not installed from its catalog entry; the front end says it in its own words.
enum class InstallItemRefusal {
  None,
  ExternalDelivery,  // delivered through an external share: the user opens it
  ReleaseNotSynced,  // the item follows a release manifest that has not been read yet
};

// In this order: an external item is refused; an item that follows a release manifest without a
// resolved latest release is refused, one with it takes the release as its package
// (apply_latest_release, whose failures are errors); then the item must pass its rule. The item
// is changed in place only when the release applies.
Result<InstallItemRefusal> prepare_install_item(CatalogItem& item);

}  // namespace qelmar
