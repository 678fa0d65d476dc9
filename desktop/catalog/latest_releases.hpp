#pragma once
// Resolving the latest release of catalog items from their release manifests.

#include <memory>
#include <vector>

#include "core/model/catalog.hpp"
#include "core/trust/catalog_verifier.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

// For each direct item whose latest_manifest_url starts with "https://", reads the manifest (one
// request of at most 20 seconds, one item after another) and makes its macOS release the item's
// latest_release; a release preview replaces the item's preview_url. Any failure leaves the item
// as it was and is not reported. True when at least one release was read. With a verifier, each
// manifest must carry a signature (manifest address + ".minisig") for the role
// "latest:<item id>"; a refusal counts as a failed read (the verifier remembers why).
bool resolve_latest_releases(std::vector<CatalogItem>& items, const VendorServer& vendor,
                             const std::shared_ptr<CatalogVerifier>& verifier = nullptr);

}  // namespace qelmar::desktop
