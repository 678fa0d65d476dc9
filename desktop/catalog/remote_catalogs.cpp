#include "desktop/catalog/remote_catalogs.hpp"

#include <memory>

#include "core/catalog/cached_catalog_provider.hpp"
#include "core/catalog/http_catalog_provider.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/text_result.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {

Result<Catalog> load_cached_catalog(const std::filesystem::path& app_data_dir,
                                    const VendorServer& vendor, RemoteCatalogSource source,
                                    bool force_refresh, std::string_view no_cache_detail,
                                    const std::shared_ptr<CatalogVerifier>& verifier) {
  if (offline_now(app_data_dir)) {
    // No connection at all: the cache of any age (an imported bundle's catalogs lie there too).
    CachedCatalogProvider cache(nullptr, app_data_dir / "catalog" / source.cache_name,
                                kCatalogCacheMaxAge);
    if (verifier) cache.require_signature({verifier, std::string(source.role)});
    auto old = cache.read_cache();
    QELMAR_CHECK(old);
    if (!*old) return fail(CoreError::invalid_catalog(std::string(no_cache_detail)));
    return std::move(**old);
  }
  HttpClientOptions options;
  options.timeout = kCatalogRequestTimeout;
  options.extra_ca_file = vendor.extra_ca_file;
  auto http = HttpCatalogProvider::with_options(vendor.url(source.path), std::move(options));
  QELMAR_CHECK(http);
  const DocumentTrust trust{verifier, std::string(source.role)};
  if (verifier) http->require_signature(trust);

  CachedCatalogProvider cached(std::make_unique<HttpCatalogProvider>(std::move(*http)),
                               app_data_dir / "catalog" / source.cache_name, kCatalogCacheMaxAge);
  if (verifier) cached.require_signature(trust);
  if (!force_refresh) return cached.load();

  auto fetched = cached.load_fresh();
  if (fetched) return fetched;
  // The fetch error is dropped: an old copy is better than nothing.
  auto old = cached.read_cache();
  QELMAR_CHECK(old);
  if (!*old) return fail(CoreError::invalid_catalog(std::string(no_cache_detail)));
  return std::move(**old);
}

TextResult<Catalog> load_remote_plugins_catalog(
    const std::optional<std::filesystem::path>& app_data_dir, const VendorServer& vendor,
    bool force_refresh, RemoteCatalogSource source,
    const std::shared_ptr<CatalogVerifier>& verifier) {
  if (!app_data_dir || app_data_dir->empty()) {
    return text_error(std::string(texts::kNoPluginCatalogCacheDir) +
                      std::string(kNoAppDataDirReason));
  }
  auto catalog = load_cached_catalog(*app_data_dir, vendor, source, force_refresh,
                                     texts::kNoPluginCatalogCache, verifier);
  QELMAR_CHECK_WITH(catalog, error_text);
  return std::move(*catalog);
}

TextResult<Catalog> load_remote_materials_catalog(
    const std::optional<std::filesystem::path>& app_data_dir, const VendorServer& vendor,
    bool force_refresh, const std::shared_ptr<CatalogVerifier>& verifier) {
  if (!app_data_dir || app_data_dir->empty()) {
    return text_error(std::string(texts::kNoMaterialCatalogCacheDir) +
                      std::string(kNoAppDataDirReason));
  }
  auto catalog = load_cached_catalog(*app_data_dir, vendor, kMaterials, force_refresh,
                                     texts::kNoMaterialCatalogCache, verifier);
  QELMAR_CHECK_WITH(catalog, error_text);
  return std::move(*catalog);
}

}  // namespace qelmar::desktop
