#pragma once
// Filling a mirror folder: the packages of catalog items, downloaded and verified, laid out as a
// content-addressed mirror (sha256/<2 hex>/<64 hex>), and the catalogs as this machine accepted
// them with their signatures under "catalogs/". Serving the folder with any static server makes
// it a mirror. What is already there and whole is not fetched again.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/fleet/lock_file.hpp"
#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

struct MirrorSyncRequest {
  std::filesystem::path folder;
  std::vector<std::string> item_ids;  // these items...
  bool all = false;                   // ...or every item with a package of its own...
  std::optional<LockFile> lock;       // ...or exactly the lock file's items at its digests
};

struct MirrorSyncFailure {
  std::string item_id;
  std::string error;
};

struct MirrorSyncReport {
  std::vector<std::string> fetched;  // item ids downloaded now
  std::vector<std::string> present;  // item ids whose package was there already
  std::vector<MirrorSyncFailure> failed;
  std::vector<std::string> catalogs;  // file names written under catalogs/
  // Every file of the chosen items and catalogs now in the folder, relative to it
  // ("sha256/ab/…", "catalogs/materials.json").
  std::vector<std::string> files;
};

// The items of the assembled catalog that have a package of their own to mirror: direct
// delivery, not coming soon, a package address, digest and size (a resolved release for items
// that follow a release manifest, taken as the package).
std::vector<CatalogItem> mirrorable_items(const Catalog& catalog);

// The catalog's cache files and their signatures that a mirror or bundle carries: the file
// names in <app data>/catalog of the vendor's remote catalogs, those that exist.
std::vector<std::string> cached_catalog_files(const std::filesystem::path& app_data_dir);

// Assembles the catalog (fetching it unless offline), picks the items, downloads each missing
// package into the folder (through the configured mirrors) and copies the catalogs. An id not
// in the catalog, a lock entry whose package the catalog no longer offers at the locked digest
// and size, or no choice at all, is refused before anything is fetched; a package that fails is
// reported and the others go on.
TextResult<MirrorSyncReport> sync_mirror(const ShellContext& context,
                                         const MirrorSyncRequest& request);

nlohmann::ordered_json to_json(const MirrorSyncReport& report);

}  // namespace qelmar::desktop
