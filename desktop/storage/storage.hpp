#pragma once
// The space the workspace and the installs take, and reclaiming it: package files in the
// downloads folder (of installed versions and of others), partial downloads, the backups each
// installed or uninstalled item left beside its paths, and the installed asset packs.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

struct SpaceUse {
  std::uint64_t bytes = 0;  // sizes of the files (links counted as themselves)
  std::uint64_t files = 0;  // everything but folders

  SpaceUse& operator+=(const SpaceUse& other) {
    bytes += other.bytes;
    files += other.files;
    return *this;
  }
  bool operator==(const SpaceUse&) const = default;
};

struct ItemBackups {
  std::string item_id;
  SpaceUse use;
  bool uninstalled = false;  // the backups an uninstalled item left
};

struct StorageUsage {
  SpaceUse installed_packages;  // "<id>-<version>.zip|.rbz" of an installed record's version
  SpaceUse other_packages;      // every other ".zip" and ".rbz" in the downloads folder
  SpaceUse partial_downloads;   // ".part" files in the downloads folder
  SpaceUse backups;             // all of `backup_items`
  std::vector<ItemBackups> backup_items;  // by item id; items without backups left out
  SpaceUse assets;                        // the assets folder without the backups counted above
  std::uint64_t total_bytes() const;
};

struct CleanupReport {
  std::uint64_t freed_bytes = 0;
  std::uint64_t removed_files = 0;
};

// The folder and every file below it (links not followed); nothing for a missing path.
SpaceUse space_used(const std::filesystem::path& path);

TextResult<StorageUsage> storage_usage(const std::optional<std::filesystem::path>& app_data_dir);

// With `remove_downloads`, deletes the package files and partial downloads that no running
// install task needs. Of each item without a running task, installed or uninstalled, keeps the
// backups of its newest `keep_backups` installs or restores and deletes the older ones. Never
// deletes a path that an installed record lists (installed or as a backup), that an unfinished
// restore needs, the user's own content that an uninstall could not put back, or anything
// outside the install folders (a record listing such a path has none of its backups deleted).
// Forgets an uninstalled item once none of its backups is left.
TextResult<CleanupReport> cleanup_storage(const std::optional<std::filesystem::path>& app_data_dir,
                                          std::uint64_t keep_backups, bool remove_downloads);

// {"installed_packages":{"bytes","files"}, "other_packages", "partial_downloads",
//  "backups":{"bytes","files","items":[{"item_id","bytes","files"}]}, "assets", "total_bytes"}
nlohmann::ordered_json to_json(const StorageUsage& usage);
// {"freed_bytes","removed_files"}
nlohmann::ordered_json to_json(const CleanupReport& report);

}  // namespace qelmar::desktop
