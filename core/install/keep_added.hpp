#pragma once
// Files the user added inside an item's folder are the user's: before the item's content goes
// (uninstall) or after it was replaced (upgrade) they are moved aside into "<name>.kept-<stamp>"
// beside the installed path that holds them, in the same place below it, and named to the user.

#include <filesystem>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/state/records.hpp"
#include "core/system/clock.hpp"

namespace qelmar {

struct KeptFile {
  std::filesystem::path from;  // where the user put it
  std::filesystem::path to;    // where it is kept

  bool operator==(const KeptFile&) const = default;
};

// The moves that keep every path of `added` that lies inside one of `installed_paths` (a path
// inside none stays where it is), for the plan executor, and the files they keep.
struct KeepingPlan {
  std::vector<PlannedMove> moves;
  std::vector<KeptFile> kept;
};
KeepingPlan plan_keeping_added(const std::vector<std::filesystem::path>& added,
                               const std::vector<std::filesystem::path>& installed_paths,
                               Stamp stamp);

// After an upgrade: the added files went with the former content to its backups; each is moved
// from there into "<name>.kept-<stamp>" beside the path it was added to. Entries of `backups`
// that are foreign (not the item's own former content) are not looked into.
Result<std::vector<KeptFile>> keep_added_files_from_backups(
    const std::vector<std::filesystem::path>& added, const std::vector<BackupEntry>& backups,
    Stamp stamp);

// Moves kept files back to where they were (last first, only into free paths; errors ignored)
// and removes the keeping folders that are empty then.
void put_back_kept_files(const std::vector<KeptFile>& kept);

}  // namespace qelmar
