#pragma once
// Resolving the latest release of catalog items from their release manifests.

#include <vector>

#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

// For each direct item whose latest_manifest_url starts with "https://", reads the manifest (one
// request of at most 20 seconds, one item after another) and makes its macOS release the item's
// latest_release; a release preview replaces the item's preview_url. Any failure leaves the item
// as it was and is not reported. True when at least one release was read.
bool resolve_latest_releases(std::vector<CatalogItem>& items, const VendorServer& vendor);

}  // namespace qelmar::desktop
