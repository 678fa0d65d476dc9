/*
 * Fetches release manifests one by one and writes the releases into the catalog items in place. A
 * failing item is skipped and the loop goes on with the next.
 */
#include "desktop/catalog/latest_releases.hpp"

#include <chrono>

#include "core/catalog/latest_manifest.hpp"
#include "core/http/http_client.hpp"
#include "core/model/identifier.hpp"
#include "desktop/catalog/catalog_trust.hpp"

namespace qelmar::desktop {

bool resolve_latest_releases(std::vector<CatalogItem>& items, const VendorServer& vendor,
                             const std::shared_ptr<CatalogVerifier>& verifier) {
  bool any = false;
  for (auto& item : items) {
    if (item.delivery == DeliveryMode::External || !item.latest_manifest_url) continue;
    if (!starts_with_https(*item.latest_manifest_url)) continue;

    HttpClientOptions options;
    options.timeout = std::chrono::seconds(20);
    options.extra_ca_file = vendor.extra_ca_file;
    auto client = HttpClient::create(std::move(options));
    if (!client) continue;

    LatestManifestProvider provider(*item.latest_manifest_url, std::move(*client));
    // The role contains the item's id, so a manifest signed for one item does not pass for
    // another.
    if (verifier) provider.require_signature({verifier, latest_manifest_role(item.id)});
    auto release = provider.load_macos();
    if (!release) continue;
    // The preview is copied first, because the release is moved from on the next line.
    if (release->preview_url) item.preview_url = release->preview_url;
    item.latest_release = std::move(*release);
    any = true;
  }
  return any;
}

}  // namespace qelmar::desktop
