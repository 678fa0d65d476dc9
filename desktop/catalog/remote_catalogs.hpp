#pragma once
// The three remote catalogs of the vendor's download server, each read through its cache file
// in the folder "catalog" of the application-data folder.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/document_trust.hpp"
#include "core/error/error.hpp"
#include "core/model/catalog.hpp"
#include "core/trust/catalog_verifier.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

struct RemoteCatalogSource {
  std::string_view path;        // on the vendor's download server
  std::string_view cache_name;  // file name in <app data>/catalog
  std::string_view role;        // the role its signature must name
};

inline constexpr RemoteCatalogSource kSketchUpPlugins{"/download/su/plugins.json", "plugins.json",
                                                      "plugins"};
inline constexpr RemoteCatalogSource kThreeDsMaxPlugins{"/download/3dmax/plugins.json",
                                                        "3dsmax-plugins.json", "3dsmax-plugins"};
inline constexpr RemoteCatalogSource kMaterials{"/download/varnel/materials.json", "materials.json",
                                                "materials"};

// A cache file younger than this is used without asking the server.
inline constexpr std::chrono::seconds kCatalogCacheMaxAge{21600};
// Every catalog request is bounded by this.
inline constexpr std::chrono::seconds kCatalogRequestTimeout{5};

// Beside a cache file whose catalog came from an offline bundle with an expired signature that
// the user took (bundle import --allow-expired): offline, that cache is read although expired.
// An online load removes it.
std::filesystem::path expired_catalog_marker(const std::filesystem::path& cache_path);

// Loads one remote catalog through its cache. Unforced: a fresh cache is used, a stale or
// missing one is refetched. Forced: always fetched; when the fetch fails, the cache file of any
// age is the result, and without one the load fails with InvalidCatalog `no_cache_detail`.
// With a verifier, the document and its cached copy must carry a signature that passes it for
// the source's role; a refusal counts as a failed fetch (and the verifier remembers why).
Result<Catalog> load_cached_catalog(const std::filesystem::path& app_data_dir,
                                    const VendorServer& vendor, RemoteCatalogSource source,
                                    bool force_refresh, std::string_view no_cache_detail,
                                    const std::shared_ptr<CatalogVerifier>& verifier = nullptr);

// The cached copy alone, of any age, checked by `trust` when it has a verifier: what offline mode
// reads. No copy: InvalidCatalog with `no_cache_detail`.
Result<Catalog> read_cached_catalog(const std::filesystem::path& cache_path,
                                    const DocumentTrust& trust, std::string_view no_cache_detail);

// The same for any catalog address and cache file, checked by `trust` when it has a verifier
// (studio catalogs use this with their own key and role).
Result<Catalog> load_catalog_through_cache(const std::string& url,
                                           const std::filesystem::path& cache_path,
                                           const VendorServer& vendor, bool force_refresh,
                                           std::string_view no_cache_detail,
                                           const DocumentTrust& trust);

// One of the two plugin catalogs; the texts the shell reports for this step.
TextResult<Catalog> load_remote_plugins_catalog(
    const std::optional<std::filesystem::path>& app_data_dir, const VendorServer& vendor,
    bool force_refresh, RemoteCatalogSource source,
    const std::shared_ptr<CatalogVerifier>& verifier = nullptr);

// The materials catalog.
TextResult<Catalog> load_remote_materials_catalog(
    const std::optional<std::filesystem::path>& app_data_dir, const VendorServer& vendor,
    bool force_refresh, const std::shared_ptr<CatalogVerifier>& verifier = nullptr);

}  // namespace qelmar::desktop
