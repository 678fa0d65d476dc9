#pragma once
// Storage clean-up in core: which downloads and backups may be deleted (the policy every front
// end shares), and the deletion itself as a plan of the executor: the doomed paths are moved
// into a hidden clean-up folder beside them, the folders flushed, and only then the clean-up
// folders deleted. The recovery at the next start deletes a clean-up folder that a cut left at
// the top of an install folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/install/backup_files.hpp"
#include "core/model/enums.hpp"
#include "core/state/records.hpp"
#include "core/system/clock.hpp"

namespace qelmar {

// ".varnel-cleanup-<stamp>": the clean-up folder of one deletion, in each folder it empties.
inline constexpr std::string_view kCleanupWork = "cleanup";

// The name an install task gives to an item version's package in the downloads folder:
// "<id>-<version>.rbz" for an extension, "<id>-<version>.zip" for every other format.
std::string package_file_name(std::string_view item_id, std::string_view version,
                              PackageFormat format);
// Every name package_file_name can give to an item version (one per package suffix).
std::vector<std::string> package_names(std::string_view item_id, std::string_view version);

enum class DownloadKind { InstalledPackage, OtherPackage, Partial };

// What a file of the downloads folder is: a partial download (".part"), the package of an
// installed version (its name in `installed`) or another package (".zip", ".rbz"); nothing for
// any other file.
std::optional<DownloadKind> download_kind(const std::string& name,
                                          const std::vector<std::string>& installed);

// Adds what must never be deleted because of `record`: its target, installed paths and every
// path of its backup entries.
void keep_paths_of(const InstalledRecord& record, std::set<std::filesystem::path>& kept);

// The backups of one item that a clean-up deletes: none while a task of the item runs (an
// install may still roll back into them); otherwise those of all but the newest `keep_installs`
// installs or restores (backups sharing a stamp come from one), newest first as given, and
// never one in `kept`.
std::vector<std::filesystem::path> backups_to_delete(const std::vector<BackupFile>& newest_first,
                                                     bool task_running, std::uint64_t keep_installs,
                                                     const std::set<std::filesystem::path>& kept);

// The moves of a deletion: each existing path into the clean-up folder of its parent.
ActivationPlan plan_cleanup(const std::vector<std::filesystem::path>& paths, Stamp stamp);

// Deletes `paths` through the executor (see above). On a failed move or flush nothing is
// deleted: the moves are undone and the error returned.
Result<void> delete_through_plan(const std::vector<std::filesystem::path>& paths, Stamp stamp);

// True for the name of a clean-up folder.
bool is_cleanup_folder(std::string_view name);

}  // namespace qelmar
