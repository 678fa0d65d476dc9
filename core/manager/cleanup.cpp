/*
 * Decides which downloads and backups can go and deletes paths in two phases. The policy functions
 * work on names, stamps and sets alone and touch no disk. `delete_through_plan` has `plan_cleanup`
 * turn the paths into moves, runs these through the executor, and deletes the filled clean-up
 * folders only after that succeeded.
 */
#include "core/manager/cleanup.hpp"

#include <algorithm>

#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {

namespace fs = std::filesystem;

std::string package_file_name(std::string_view item_id, std::string_view version,
                              PackageFormat format) {
  return std::string(item_id) + "-" + std::string(version) +
         (format == PackageFormat::RbzPlugin ? ".rbz" : ".zip");
}

std::vector<std::string> package_names(std::string_view item_id, std::string_view version) {
  return {package_file_name(item_id, version, PackageFormat::ZipDirectory),
          package_file_name(item_id, version, PackageFormat::RbzPlugin)};
}

// The partial suffix is tested first, though "x.zip.part" would not pass as a package anyway. Only
// a whole-name match makes a package an installed one.
std::optional<DownloadKind> download_kind(const std::string& name,
                                          const std::vector<std::string>& installed) {
  if (name.ends_with(".part")) return DownloadKind::Partial;
  if (!name.ends_with(".zip") && !name.ends_with(".rbz")) return std::nullopt;
  return std::find(installed.begin(), installed.end(), name) != installed.end()
             ? DownloadKind::InstalledPackage
             : DownloadKind::OtherPackage;
}

void keep_paths_of(const InstalledRecord& record, std::set<fs::path>& kept) {
  kept.insert(record.target_path);
  for (const auto& path : record.installed_paths) kept.insert(path);
  for (const auto& entry : record.backup_entries) {
    kept.insert(entry.original_path);
    kept.insert(entry.backup_path);
  }
}

// Needs equal stamps next to each other, because a new install is counted whenever the stamp
// changes. With stamps 30, 30, 20, 10 and two installs to keep, the count runs 1, 1, 2, 3 and only
// the last backup goes.
std::vector<fs::path> backups_to_delete(const std::vector<BackupFile>& newest_first,
                                        bool task_running, std::uint64_t keep_installs,
                                        const std::set<fs::path>& kept) {
  std::vector<fs::path> doomed;
  if (task_running) return doomed;
  std::uint64_t installs_kept = 0;
  std::optional<Stamp> last_stamp;
  for (const auto& backup : newest_first) {
    if (!last_stamp || *last_stamp != backup.stamp) {
      last_stamp = backup.stamp;
      ++installs_kept;
    }
    // A backup in `kept` is spared, but its stamp still counts as one of the installs.
    if (installs_kept > keep_installs && !kept.contains(backup.path)) doomed.push_back(backup.path);
  }
  return doomed;
}

// Each clean-up folder lies beside the path it takes in, so a move stays within one parent. With
// stamp 9, `assets/x` moves to `assets/.varnel-cleanup-9/x`.
ActivationPlan plan_cleanup(const std::vector<fs::path>& paths, Stamp stamp) {
  const std::string folder = work_name(kCleanupWork, stamp_text(stamp));
  ActivationPlan plan;
  for (const auto& path : paths) {
    // Paths already gone get no move, so asking again for a deleted path succeeds.
    if (!path_exists(path)) continue;
    plan.moves.push_back({.target = path,
                          .backup = path.parent_path() / folder / path.filename(),
                          .receives_content = false,
                          .content = std::nullopt,
                          .foreign = false});
  }
  return plan;
}

Result<void> delete_through_plan(const std::vector<fs::path>& paths, Stamp stamp) {
  const ActivationPlan plan = plan_cleanup(paths, stamp);
  if (plan.moves.empty()) return {};
  // The executor reports a failure by the index of its move; this maps it back to the path the
  // caller knows.
  QELMAR_CHECK(execute_plan(
      plan, {},
      [&](const StepFailure& failed) {
        const fs::path& path = plan.moves[failed.move].target;
        return map_io_error(failed.code, path);
      },
      fs::path()));
  // The moves are on disk: what is in the clean-up folders is gone for good.
  std::vector<fs::path> folders, parents;
  for (const auto& move : plan.moves) {
    add_folder(folders, move.backup->parent_path());
    add_folder(parents, move.target.parent_path());
  }
  // From here nothing is undone. An error stops the loop, and the folders not yet removed stay
  // under their clean-up names.
  for (const auto& folder : folders) {
    if (const auto ec = remove_path(folder)) return fail(io_error_at(ec, folder));
  }
  // Flushes the parents so that the removals themselves reach the disk.
  return flush_folders(parents);
}

// The prefix alone is not enough: at least one digit must follow, and nothing but digits.
// ".varnel-cleanup-9" passes, ".varnel-cleanup-9a" does not.
bool is_cleanup_folder(std::string_view name) {
  const std::string prefix = work_name(kCleanupWork);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace qelmar
