#pragma once
// Offline bundles: one tar archive holding the signed catalogs with their signatures
// ("catalogs/<name>" and "catalogs/<name>.minisig") and packages in the mirror layout
// ("sha256/<2 hex>/<64 hex>"), for machines without a connection. An import checks everything
// (layout, each package's digest against its name, each catalog's signature, role, expiry and
// version, the free space) before anything reaches the download cache or the catalog cache.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/mirror/mirror_sync.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

struct BundleExportReport {
  std::filesystem::path file;
  std::vector<std::string> items;     // ids whose packages are in the bundle
  std::vector<std::string> catalogs;  // catalog file names
  std::uint64_t bytes = 0;            // of the bundle
};

// Syncs the chosen items into the package store (see user_settings.hpp) and writes the bundle
// to `out` (through a temporary name). A package that cannot be had fails the export.
TextResult<BundleExportReport> export_bundle(const ShellContext& context,
                                             const MirrorSyncRequest& items,
                                             const std::filesystem::path& out);

struct BundleImportReport {
  std::vector<std::string> packages;  // digests taken into the package store
  std::vector<std::string> catalogs;  // roles whose catalog was taken into the catalog cache
  std::vector<std::string> notes;     // the user's texts: expired catalogs taken, older ones kept
};

// Checks the whole bundle, then copies its packages into the package store and its catalogs
// into the catalog cache. `allow_expired` takes catalogs whose signature has expired (and says
// so); a catalog older than one already accepted is left out with a note (the newer one stays).
// Any other fault refuses the whole bundle with one text and copies nothing.
TextResult<BundleImportReport> import_bundle(const ShellContext& context,
                                             const std::filesystem::path& file, bool allow_expired);

nlohmann::ordered_json to_json(const BundleExportReport& report);
nlohmann::ordered_json to_json(const BundleImportReport& report);

}  // namespace qelmar::desktop
