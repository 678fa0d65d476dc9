#pragma once
// Finding the hidden backups that the installs and restores of one installed item left beside
// its paths, with the stamp of the operation that made each of them.

#include <filesystem>
#include <vector>

#include "core/state/records.hpp"
#include "core/system/clock.hpp"

namespace qelmar {

struct BackupFile {
  std::filesystem::path path;
  Stamp stamp = 0;  // of the install or restore that made it; one stamp per operation

  bool operator==(const BackupFile&) const = default;
};

// The backups in the folders of the record's installed and original paths whose names the
// installers and restores give to this item's content: "." + name + ".backup-" + stamp for each
// of those paths (for the 3ds Max launcher also its stem + ".backup-" and ".legacy-backup-"),
// ".varnel-rbz-backup-" + id + "-" + stamp + "-" + index and ".varnel-legacy-backup-" + id +
// "-" + stamp. Every backup the record lists is included too, named or not (one of unknown stamp
// counts as the newest). Ordered by stamp, newest first, then by path.
std::vector<BackupFile> find_item_backups(const InstalledRecord& record);

// Adds the backups of `more` that `backups` lacks (same path), keeping the order above.
void merge_item_backups(std::vector<BackupFile>& backups, std::vector<BackupFile> more);

}  // namespace qelmar
