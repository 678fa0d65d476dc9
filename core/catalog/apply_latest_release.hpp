#pragma once
// Making an item's resolved latest release its current package, before it is installed.

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"

namespace qelmar {

// In place, in this order: an external item is InvalidCatalog; an item without a resolved
// latest_release is InvalidCatalog; the release must pass its rule; a release without sha256
// or without size_bytes is VerificationFailed. Then version, download_url, sha256 and
// size_bytes take the release's values, preview_url takes the release's one when it has one,
// and latest_release stays. On failure the item is unchanged.
Result<void> apply_latest_release(CatalogItem& item);

}  // namespace qelmar
