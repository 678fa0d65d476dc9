/*
 * Loads catalogs from a server or from their cache files. The load_remote functions require an
 * application-data folder and turn errors into display text; load_cached_catalog chooses between
 * offline reading and the network, and load_catalog_through_cache couples an HTTP provider with
 * the cache. When a verifier is given, its requirement is set on each provider before the first
 * read.
 */
#include "desktop/catalog/remote_catalogs.hpp"

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "core/catalog/cached_catalog_provider.hpp"
#include "core/catalog/http_catalog_provider.hpp"
#include "core/trust/minisign.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/text_result.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {

std::filesystem::path expired_catalog_marker(const std::filesystem::path& cache_path) {
  // The suffix is added to the full file name, so plugins.json gives plugins.json.expired-accepted
  // in the same folder.
  return std::filesystem::path(cache_path.native() + ".expired-accepted");
}

Result<Catalog> read_cached_catalog(const std::filesystem::path& cache_path,
                                    const DocumentTrust& trust, std::string_view no_cache_detail) {
  // There is no inner provider because only read_cache is called here, which leaves the network
  // out.
  CachedCatalogProvider cache(nullptr, cache_path, kCatalogCacheMaxAge);
  if (trust.verifier) cache.require_signature(trust);
  auto old = cache.read_cache();
  QELMAR_CHECK(old);
  if (!*old) return fail(CoreError::invalid_catalog(std::string(no_cache_detail)));
  return std::move(**old);
}

Result<Catalog> load_catalog_through_cache(const std::string& url,
                                           const std::filesystem::path& cache_path,
                                           const VendorServer& vendor, bool force_refresh,
                                           std::string_view no_cache_detail,
                                           const DocumentTrust& trust) {
  HttpClientOptions options;
  options.timeout = kCatalogRequestTimeout;
  options.extra_ca_file = vendor.extra_ca_file;
  auto http = HttpCatalogProvider::with_options(url, std::move(options));
  QELMAR_CHECK(http);
  // The requirement has to be set before http is moved into the cache provider. The cache provider
  // gets the same one below, so a copy read from disk is checked like a download.
  if (trust.verifier) http->require_signature(trust);

  CachedCatalogProvider cached(std::make_unique<HttpCatalogProvider>(std::move(*http)), cache_path,
                               kCatalogCacheMaxAge);
  if (trust.verifier) cached.require_signature(trust);
  // Unforced, the cache provider itself decides between file and fetch by kCatalogCacheMaxAge:
  // 21600 seconds, so six hours.
  if (!force_refresh) return cached.load();

  // Failure here includes a refused signature; the cached copy read next has to pass the same
  // trust.
  auto fetched = cached.load_fresh();
  if (fetched) return fetched;
  // The fetch error is dropped: an old copy is better than nothing.
  auto old = cached.read_cache();
  QELMAR_CHECK(old);
  if (!*old) return fail(CoreError::invalid_catalog(std::string(no_cache_detail)));
  return std::move(**old);
}

Result<Catalog> load_cached_catalog(const std::filesystem::path& app_data_dir,
                                    const VendorServer& vendor, RemoteCatalogSource source,
                                    bool force_refresh, std::string_view no_cache_detail,
                                    const std::shared_ptr<CatalogVerifier>& verifier) {
  if (offline_now(app_data_dir)) {
    // No connection at all: the cache of any age (an imported bundle's catalogs lie there too).
    const auto cache_path = app_data_dir / "catalog" / source.cache_name;
    std::shared_ptr<CatalogVerifier> reader = verifier;
    std::error_code ec;
    // If the lookup itself fails, exists returns false and the ordinary verifier with its expiry
    // check stays in use.
    if (verifier && std::filesystem::exists(expired_catalog_marker(cache_path), ec)) {
      // Taken from a bundle with --allow-expired: read as of a time its signature was valid.
      std::vector<MinisignPublicKey> keys;
      for (const auto& text : vendor.catalog_keys) {
        if (auto key = parse_minisign_public_key(text)) keys.push_back(std::move(*key));
      }
      // A separate verifier with its clock fixed at 0 serves this one read, so the expiry time
      // does not count as past. It still gets the vendor's keys and the state database, and the
      // source's role is required as usual.
      reader = std::make_shared<CatalogVerifier>(std::move(keys), app_data_dir / "state.sqlite",
                                                 [] { return std::int64_t{0}; });
    }
    return read_cached_catalog(cache_path, {reader, std::string(source.role)}, no_cache_detail);
  }
  // Online, an expired catalog taken from a bundle is never read again.
  std::error_code ec;
  // Removal comes before the load, so it happens even if the fetch fails. A missing marker is no
  // error, and a failed removal does not stop the load.
  std::filesystem::remove(expired_catalog_marker(app_data_dir / "catalog" / source.cache_name), ec);
  return load_catalog_through_cache(
      vendor.url(source.path), app_data_dir / "catalog" / source.cache_name, vendor, force_refresh,
      no_cache_detail, DocumentTrust{verifier, std::string(source.role)});
}

TextResult<Catalog> load_remote_plugins_catalog(
    const std::optional<std::filesystem::path>& app_data_dir, const VendorServer& vendor,
    bool force_refresh, RemoteCatalogSource source,
    const std::shared_ptr<CatalogVerifier>& verifier) {
  // The folder is checked before anything else because the cache path is built from it; without
  // one no request is sent.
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
  // The source is fixed to kMaterials here, while the plugin loader takes its source from the
  // caller.
  auto catalog = load_cached_catalog(*app_data_dir, vendor, kMaterials, force_refresh,
                                     texts::kNoMaterialCatalogCache, verifier);
  QELMAR_CHECK_WITH(catalog, error_text);
  return std::move(*catalog);
}

}  // namespace qelmar::desktop
